#pragma once

// The updater service: the installer's screens on both displays and the update task behind them.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Updater Updater;

int32_t updater_srv(void* arg);
Updater* updater_alloc(const char* arg);
void updater_free(Updater* updater);

#ifdef __cplusplus
}
#endif
