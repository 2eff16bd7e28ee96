// The start-up mount policy: the main volume is mounted only behind a mountable backup volume
// small enough to be the new layout's first partition.

#include "applications/services/storage/storage_processing.h"
#include "applications/services/storage/storages/storage_ext.h"
#include "lib/mavo/core/log.h"

// Brings the card and its two volumes up in a fixed order: card, backup volume, size check, main
// volume. Each failure before the main mount ends the sequence, so the main volume is never tried
// then.
#define TAG "Storage"

void storage_ext_start(Storage* app) {
    StorageData* backup = &app->storage[ST_BKP];
    StorageData* external = &app->storage[ST_EXT];

    FS_Error error = storage_ext_init_bsp();
    if(error != FSE_OK) {
        MAVO_LOG_E(TAG, "Storage bsp init failed: %d", error);
        return;
    }

    if(storage_ext_mount(backup) != FSE_OK) {
        MAVO_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(backup));
        return;
    }

    uint64_t total_space = 0;
    // Asks through the storage service's own path routing, so the backup volume has to be mounted
    // first.
    if(storage_process_common_fs_info(app, STORAGE_BKP_PATH_PREFIX, &total_space, NULL, NULL) != FSE_OK) {
        MAVO_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(backup));
        storage_ext_unmount(backup);
        return;
    }

    if(total_space > STORAGE_EXT_BACKUP_MAX_SIZE) {
        // The shift by 20 turns bytes into MiB: 34359738368 bytes are logged as 32768.
        MAVO_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
                   (unsigned long long)(total_space >> 20));
        storage_ext_unmount(backup);
        return;
    }

    // Set only after the size check has accepted the volume; it stays mounted even if the main one
    // fails.
    storage_set_read_only(backup, true);
    if(storage_ext_mount(external) != FSE_OK) {
        MAVO_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(external));
    }
}
