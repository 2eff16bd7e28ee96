#pragma once

// The descriptor table of a POSIX-style file layer over the storage: 16-bit descriptor numbers
// mapped to File objects, in ascending order.

#include <stdint.h>

#include "applications/services/storage/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates the single table bound to `storage`; a second call is a misuse.
void storage_posix_api_init(Storage* storage);

#ifdef __cplusplus
}
#endif
