/*
 * Carries the FAT module's disk requests to the board's SD/MMC host and turns its boolean results
 * into disk result codes. Every callback ignores the logical unit number, so all volumes share one
 * card and sector numbers go through unchanged. The table at the end is what other code links
 * against.
 */
#include "targets/main_board/fatfs/sd_diskio.h"

#include "targets/main_board/mavo_hal/mavo_hal_sdmmc.h"

// The card is brought up once by the storage service, not by the FAT module.
static DSTATUS driver_initialize(BYTE lun) {
    (void)lun;
    return 0;
}

static DSTATUS driver_status(BYTE lun) {
    (void)lun;
    return mavo_hal_sd_alive() ? 0 : STA_NOINIT;
}

static DRESULT driver_read(BYTE lun, BYTE* buff, LBA_t sector, UINT count) {
    (void)lun;
    return mavo_hal_sdmmc_read_blocks(buff, sector, count, SD_DISKIO_TIMEOUT_MS) ? RES_OK : RES_ERROR;
}

static DRESULT driver_write(BYTE lun, const BYTE* buff, LBA_t sector, UINT count) {
    (void)lun;
    return mavo_hal_sdmmc_write_blocks(buff, sector, count, SD_DISKIO_TIMEOUT_MS) ? RES_OK : RES_ERROR;
}

static DRESULT driver_ioctl(BYTE lun, BYTE cmd, void* buff) {
    (void)lun;
    // Tested before the card information is read, so a dead card answers RES_NOTRDY for every
    // command, even an unknown one.
    if(!mavo_hal_sd_alive()) return RES_NOTRDY;
    MavoHalSdInfo info;
    mavo_hal_sdmmc_get_card_info(&info);
    switch(cmd) {
    // Issues no card command; a live card is enough for success.
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *(DWORD*)buff = info.logical_block_count;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *(WORD*)buff = (WORD)info.logical_block_size;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *(DWORD*)buff = info.logical_block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

const DiskDriver sd_fatfs_driver = {
    driver_initialize, driver_status, driver_read, driver_write, driver_ioctl,
};
