#pragma once

// The disk driver of the card, over the board's SD/MMC host.

#include "targets/main_board/fatfs/disk_driver.h"

#ifdef __cplusplus
extern "C" {
#endif

// Block transfers that do not finish in this time are disk errors.
#define SD_DISKIO_TIMEOUT_MS 10000U

extern const DiskDriver sd_fatfs_driver;

#ifdef __cplusplus
}
#endif
