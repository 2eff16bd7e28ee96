#pragma once

// The storage API: blocking requests to the storage service, which owns the card's volumes.
// Paths begin with "/ext" (main volume), "/bkp" (backup volume) or one of the per-application
// aliases "/data" and "/assets".

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "applications/services/storage/filesystem_api_defines.h"
#include "applications/services/storage/filesystem_api_internal.h"
#include "applications/services/storage/storage_sd_api.h"
#include "lib/mavo/core/mavo_string.h"
#include "lib/mavo/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

#define EXT_PATH(path) STORAGE_EXT_PATH_PREFIX "/" path
#define BKP_PATH(path) STORAGE_BKP_PATH_PREFIX "/" path
#define APP_DATA_PATH(path) STORAGE_APP_DATA_PATH_PREFIX "/" path
#define APP_ASSETS_PATH(path) STORAGE_APP_ASSETS_PATH_PREFIX "/" path

typedef enum : uint8_t {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

// The bit that a waiting opener's event flag receives on every close.
#define StorageEventFlagFileClose (1U << 0)

// Files and directories

// A closed File bound to the storage; the caller frees it with storage_file_free.
File* storage_file_alloc(Storage* storage);
// Closes the File if it is open, then releases it.
void storage_file_free(File* file);

// Waits while the path is open elsewhere. A File whose open failed still counts as open until
// it is closed or freed.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool storage_file_close(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
int32_t storage_file_get_internal_error(File* file);
const char* storage_file_get_error_desc(File* file);

// Any size: sent in requests of at most 65535 bytes; a short request ends the transfer.
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
// from_start false: forward from the current position.
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
// Cuts the file at the current position.
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);
// True when the path names an existing file (not a directory).
bool storage_file_exists(Storage* storage, const char* path);

bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// The next entry; false at the end with error FSE_NOT_EXIST. The name is cut to name_length
// bytes including the terminator. fileinfo and name may be NULL.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

// Common requests

// The volume's time of last change.
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
// fileinfo may be NULL (existence test).
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
// A file or an empty directory; a path that is open answers FSE_ALREADY_OPEN.
FS_Error storage_common_remove(Storage* storage, const char* path);
// One directory level.
FS_Error storage_common_mkdir(Storage* storage, const char* path);
// total_space and free_space may be NULL.
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space);
// Resolves the aliases of `path` in place for the calling thread and creates its data folder.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, MavoString* path);
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child);

// Volume requests (path names the volume: "/ext" or "/bkp")

FS_Error storage_sd_format(Storage* storage, const char* path);
// Partitions and formats the whole card; the volumes stay unmounted.
FS_Error storage_sd_make_filesystem(Storage* storage);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
// FSE_OK for a mounted volume.
FS_Error storage_sd_status(Storage* storage, const char* path);
bool storage_backup_set_readonly(Storage* storage, bool readonly);

// Helpers

MavoPubSub* storage_get_pubsub(Storage* storage);
// True when mkdir answers FSE_OK or FSE_EXIST.
bool storage_simply_mkdir(Storage* storage, const char* path);
// The first free name "<dirname>/<filename>[N]<fileextension>", written without directory and
// extension into nextfilename (at most max_len bytes).
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, MavoString* nextfilename, uint8_t max_len);

#ifdef __cplusplus
}
#endif
