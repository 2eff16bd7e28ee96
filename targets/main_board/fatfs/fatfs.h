#pragma once

// The FAT module's board configuration: the card's two partitions as volumes "0:" and "1:".

#include <stdbool.h>
#include <stdint.h>

#include "targets/main_board/fatfs/fatfs_module.h"

#ifdef __cplusplus
extern "C" {
#endif

// Links the card's driver for one volume and writes the volume's path ("0:/", "1:/") into
// `path` (4 bytes); false when both volumes are linked already.
bool fatfs_init(char* path, uint8_t logical_unit_number);

#ifdef __cplusplus
}
#endif
