#pragma once

// The CRC-32 of IEEE 802.3 used for package checks, chainable over pieces.

#include <stddef.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

// `crc` is the result of the previous piece, 0 for the first.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);
// The CRC of the whole open file from its first byte, read in 512-byte pieces. The progress
// callback (may be null) gets the percentage read after every full piece.
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
