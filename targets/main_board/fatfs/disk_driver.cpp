/*
 * Routes the FAT module's disk calls to linked drivers. disk_driver_link fills slots in order, and
 * a slot's index is the drive number; each disk_* call looks the slot up by that number and hands
 * the driver the logical unit number stored there, so a driver is not told the drive number.
 * Drivers must be linked before their drive is used, and slots are not released.
 */
#include "targets/main_board/fatfs/disk_driver.h"

#include "lib/mavo/core/check.h"

typedef struct {
    bool initialized;
    const DiskDriver* driver;
    uint8_t lun;
} DiskDriverSlot;

static DiskDriverSlot disk_driver_slots[DISK_DRIVER_SLOTS];
static uint8_t disk_driver_count = 0;

bool disk_driver_link(const DiskDriver* driver, char* path, uint8_t lun) {
    mavo_check(driver && path);
    if(disk_driver_count >= DISK_DRIVER_SLOTS) return false;
    DiskDriverSlot* slot = &disk_driver_slots[disk_driver_count];
    slot->initialized = false;
    slot->driver = driver;
    slot->lun = lun;
    // The count before it is raised is this slot's index, so the first driver gets "0:/" and the
    // second "1:/".
    path[0] = (char)('0' + disk_driver_count);
    path[1] = ':';
    path[2] = '/';
    path[3] = 0;
    disk_driver_count++;
    return true;
}

// A drive without a linked driver is a misuse of the volume table.
static DiskDriverSlot* disk_driver_slot(BYTE pdrv) {
    mavo_check(pdrv < disk_driver_count);
    return &disk_driver_slots[pdrv];
}

DSTATUS disk_initialize(BYTE pdrv) {
    DiskDriverSlot* slot = disk_driver_slot(pdrv);
    if(slot->initialized) return 0;
    slot->initialized = true;
    return slot->driver->disk_initialize(slot->lun);
}

DSTATUS disk_status(BYTE pdrv) {
    DiskDriverSlot* slot = disk_driver_slot(pdrv);
    return slot->driver->disk_status(slot->lun);
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    DiskDriverSlot* slot = disk_driver_slot(pdrv);
    return slot->driver->disk_read(slot->lun, buff, sector, count);
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    DiskDriverSlot* slot = disk_driver_slot(pdrv);
    return slot->driver->disk_write(slot->lun, buff, sector, count);
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    DiskDriverSlot* slot = disk_driver_slot(pdrv);
    return slot->driver->disk_ioctl(slot->lun, cmd, buff);
}
