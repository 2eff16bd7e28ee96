#pragma once

// The card's two FAT volumes: the operation table behind "/bkp" and "/ext", the start-up mount
// policy and the partitioning of a whole card.

#include "applications/services/storage/storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

// Largest backup volume the start-up accepts; a bigger first partition is an old single-volume
// card.
#define STORAGE_EXT_BACKUP_MAX_SIZE 0x200FFFFFULL

// Installs the operation table and links the card's driver for the volume (unit 0: backup,
// unit 1: main; in this order).
void storage_ext_init(StorageData* storage, uint8_t logical_unit_number);
// Brings the card up: FSE_OK, or FSE_NOT_READY when it does not answer.
FS_Error storage_ext_init_bsp(void);
FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);
// New partition table and an exFAT file system on each volume; the volumes stay unmounted.
FS_Error storage_ext_mk_partititons(void);

// The start-up mount policy; leaves unmounted what fails and makes the backup volume read-only.
void storage_ext_start(Storage* app);

#ifdef __cplusplus
}
#endif
