#pragma once

// The service directory: services publish their object under a name, clients open it by name
// and wait until it exists.

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

void mavo_record_init(void);
void mavo_record_create(const char* name, void* data);
// Waits as long as needed until the record is created.
void* mavo_record_open(const char* name);
void mavo_record_close(const char* name);
bool mavo_record_exists(const char* name);
// Only a record without holders can be destroyed; false otherwise or when it has no data.
bool mavo_record_destroy(const char* name);

#ifdef __cplusplus
}
#endif
