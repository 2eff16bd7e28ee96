// Disk layer of the FAT module: provided by the board's glue (firmware) or by the host disk
// (tools, tests). Sectors are 512 bytes; sector numbers are absolute on the physical drive.
#pragma once

#include "platform/fat/fat.h"

typedef BYTE DSTATUS;

typedef enum {
  RES_OK = 0,
  RES_ERROR,
  RES_WRPRT,
  RES_NOTRDY,
  RES_PARERR
} DRESULT;

#define STA_NOINIT 0x01
#define STA_NODISK 0x02
#define STA_PROTECT 0x04

#define CTRL_SYNC 0
#define GET_SECTOR_COUNT 1  // DWORD
#define GET_SECTOR_SIZE 2   // WORD
#define GET_BLOCK_SIZE 3    // DWORD, erase block in sectors

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);
