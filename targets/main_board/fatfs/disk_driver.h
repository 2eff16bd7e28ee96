#pragma once

// The disk layer under the FAT module: up to two linked drivers, each with a logical unit
// number; the module's disk_* calls reach the driver linked at their drive number.

#include <stdbool.h>
#include <stdint.h>

#include "targets/main_board/fatfs/fatfs_module.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DISK_DRIVER_SLOTS 2U

typedef struct {
    DSTATUS (*disk_initialize)(BYTE lun);
    DSTATUS (*disk_status)(BYTE lun);
    DRESULT (*disk_read)(BYTE lun, BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_write)(BYTE lun, const BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_ioctl)(BYTE lun, BYTE cmd, void* buff);
} DiskDriver;

// Links the driver in the next free slot and writes "<slot>:/" into path (4 bytes); false when
// every slot is taken.
bool disk_driver_link(const DiskDriver* driver, char* path, uint8_t lun);

#ifdef __cplusplus
}
#endif
