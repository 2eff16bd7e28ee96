/*
 * Carries out storage requests one at a time: the command number picks a handler from a table, the
 * handler finds a volume and calls its fs_api, and the client is then unlocked. Requests with a
 * path first have app aliases rewritten, and the first four characters then choose the volume;
 * requests on an open File find it through the entry pushed at open and popped at close.
 * path_aliased and path_storage are buffers shared by all handlers, so requests must not overlap,
 * and alias rewriting has to finish before the path is routed.
 */
#include "applications/services/storage/storage_processing.h"

#include <string.h>

#include "applications/services/storage/storages/storage_ext.h"
#include "lib/mavo/core/check.h"

// Routing compares and then cuts off exactly this many characters, so every entry in the prefix
// table has to be this long.
#define STORAGE_VOLUME_PREFIX_LENGTH 4U

// Indexed by StorageType, so the order has to follow that enumeration.
static const char* const storage_volume_prefixes[ST_MAX] = {
    STORAGE_BKP_PATH_PREFIX, // ST_BKP
    STORAGE_EXT_PATH_PREFIX, // ST_EXT
};

/* Routing */

StorageType storage_get_type_by_path(const char* path) {
    size_t length = strlen(path);
    // The length test comes first so that index 4 is read only when a character is there. A path
    // of exactly four characters names the volume's root; a longer one needs a slash next, so a
    // prefix followed by "/a" passes while a prefix followed by "a" names no volume.
    if(length > STORAGE_VOLUME_PREFIX_LENGTH && path[STORAGE_VOLUME_PREFIX_LENGTH] != '/') return ST_MAX;
    for(uint8_t type = 0; type < ST_MAX; type++) {
        if(strncmp(path, storage_volume_prefixes[type], STORAGE_VOLUME_PREFIX_LENGTH) == 0) {
            return (StorageType)type;
        }
    }
    // ST_MAX means that no volume matches; storage_get_data turns it into FSE_INVALID_NAME.
    return ST_MAX;
}

// Turns a type into its volume record. An unknown type leaves the output pointer unset, while a
// volume that isn't ready sets it and still returns an error, so callers go by the return value
// and not by the pointer.
static FS_Error storage_get_data(Storage* app, StorageType type, StorageData** storage) {
    if(type >= ST_MAX) return FSE_INVALID_NAME;
    *storage = &app->storage[type];
    if(storage_data_status(*storage) != StorageStatusOK) return FSE_NOT_READY;
    return FSE_OK;
}

// The volume for a resolved path, with the path in the volume's own syntax in path_storage.
static FS_Error storage_route(Storage* app, const char* path, StorageData** storage) {
    StorageType type = storage_get_type_by_path(path);
    FS_Error error = storage_get_data(app, type, storage);
    if(error != FSE_OK) return error;
    mavo_check(type < ST_MAX, "Invalid storage type");
    // The four-character volume prefix is swapped for the volume's own: if that is "X:", a path
    // ending in "/a/b" after its prefix becomes "X:/a/b". The path argument must not point into
    // path_storage, because this line overwrites that buffer before the tail is read.
    mavo_string_set_str(app->path_storage, (*storage)->fs_api->storage.prefix(*storage));
    mavo_string_cat_str(app->path_storage, path + STORAGE_VOLUME_PREFIX_LENGTH);
    return FSE_OK;
}

// Meaningful only after a successful storage_route, and only until the next one, which overwrites
// the same buffer.
static const char* storage_real_path(Storage* app) {
    return mavo_string_get_cstr(app->path_storage);
}

// Asks each volume in turn whether it has an entry for this File; NULL means the File is open on
// none of them.
static StorageData* storage_get_storage_by_file(Storage* app, File* file) {
    for(uint8_t type = 0; type < ST_MAX; type++) {
        if(storage_has_file(file, &app->storage[type])) return &app->storage[type];
    }
    return NULL;
}

static void storage_publish(Storage* app, StorageEventType type) {
    // The event lives on the stack, so its address is good only for the duration of the publish
    // call.
    StorageEvent event = {.type = type};
    mavo_pubsub_publish(app->pubsub, &event);
}

static void storage_file_set_error(File* file, FS_Error error) {
    file->error_id = error;
    // Cleared together with the new error so that a refusal made here doesn't carry a volume's
    // older internal code.
    file->internal_error_id = 0;
}

/* Aliases */

static void storage_process_alias_folder(Storage* app, const char* parent, const char* appid);

// Rewrites an app-relative prefix in place, using the app id of the requesting thread and not of
// the service. For app id "foo", the data prefix followed by "/a.txt" becomes the external
// volume's "apps_data/foo/a.txt". Paths with neither prefix stay as they are.
void storage_process_alias(Storage* app, MavoString* path, MavoThreadId thread_id, bool create_folders) {
    const char* appid = mavo_thread_get_appid(thread_id);
    if(mavo_string_start_with_str(path, STORAGE_APP_DATA_PATH_PREFIX)) {
        MavoString* folder = mavo_string_alloc_printf(EXT_PATH("apps_data/%s"), appid);
        mavo_string_replace_at(path, 0, strlen(STORAGE_APP_DATA_PATH_PREFIX), mavo_string_get_cstr(folder));
        mavo_string_free(folder);
        // Creating the folder routes paths of its own and so overwrites path_storage; a caller
        // must route its own path after this. A failure isn't reported here, but shows up when the
        // caller's operation reaches the volume. Asset folders are not created, whatever
        // create_folders says.
        if(create_folders) storage_process_alias_folder(app, EXT_PATH("apps_data"), appid);
    } else if(mavo_string_start_with_str(path, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        MavoString* folder = mavo_string_alloc_printf(EXT_PATH("apps_assets/%s"), appid);
        mavo_string_replace_at(path, 0, strlen(STORAGE_APP_ASSETS_PATH_PREFIX), mavo_string_get_cstr(folder));
        mavo_string_free(folder);
    }
}

/* Common requests (paths already resolved) */

static FS_Error storage_process_common_stat(Storage* app, const char* path, FileInfo* fileinfo) {
    // A null fileinfo is passed on to the volume; the alias code uses that when it only wants to
    // know whether a folder exists.
    StorageData* storage;
    FS_Error error = storage_route(app, path, &storage);
    if(error != FSE_OK) return error;
    return storage->fs_api->common.stat(storage, storage_real_path(app), fileinfo);
}

static FS_Error storage_process_common_mkdir(Storage* app, const char* path) {
    StorageData* storage;
    FS_Error error = storage_route(app, path, &storage);
    if(error != FSE_OK) return error;
    // Tested before the timestamp call, so a refused request leaves the volume's timestamp alone.
    // Past this point the call is made even if the volume then fails to create the directory.
    if(storage_is_read_only(storage)) return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.mkdir(storage, storage_real_path(app));
}

static void storage_process_alias_folder(Storage* app, const char* parent, const char* appid) {
    MavoString* folder = mavo_string_alloc_printf("%s/%s", parent, appid);
    // The stat spares the two mkdir calls once the folder exists. Otherwise the parent goes first,
    // since the app's folder is created inside it. Both results are dropped: a parent that is
    // already there is no obstacle to the second call.
    if(storage_process_common_stat(app, mavo_string_get_cstr(folder), NULL) != FSE_OK) {
        storage_process_common_mkdir(app, parent);
        storage_process_common_mkdir(app, mavo_string_get_cstr(folder));
    }
    mavo_string_free(folder);
}

FS_Error storage_process_common_fs_info(Storage* app, const char* path, uint64_t* total_space,
                                        uint64_t* free_space, bool* is_read_only) {
    StorageData* storage;
    FS_Error error = storage_route(app, path, &storage);
    if(error != FSE_OK) return error;
    // Filled in before the volume is asked, so the flag is set even if the space query fails. A
    // caller that doesn't need it passes NULL.
    if(is_read_only) *is_read_only = storage_is_read_only(storage);
    return storage->fs_api->common.fs_info(storage, storage_real_path(app), total_space, free_space);
}

/* Request handlers */

typedef void (*StorageHandler)(Storage* app, SAData* data, SAReturn* answer);

// Copies a request's path into path_aliased and resolves its aliases.
static const char* storage_alias(Storage* app, const char* path, MavoThreadId thread_id, bool create_folders) {
    // The returned text is path_aliased itself, so it lasts until the next call or the end of the
    // request. Handlers also read path_aliased directly for the already-open test.
    mavo_check(path);
    mavo_string_set_str(app->path_aliased, path);
    storage_process_alias(app, app->path_aliased, thread_id, create_folders);
    return mavo_string_get_cstr(app->path_aliased);
}

// Lookup, open-once rule and the entry, common to files and directories. False with the error
// in the File when the open is refused before reaching the volume.
static StorageData* storage_open_entry(Storage* app, File* file, MavoThreadId thread_id, const char* path) {
    StorageData* storage;
    // The alias call is an argument, so it is complete, folder creation included, before
    // storage_route fills path_storage for this request.
    FS_Error error = storage_route(app, storage_alias(app, path, thread_id, true), &storage);
    // Compares the alias-free path, so an app's short form and the full path of the same file
    // count as one.
    if(error == FSE_OK && storage_path_already_open(app->path_aliased, storage)) error = FSE_ALREADY_OPEN;
    if(error != FSE_OK) {
        storage_file_set_error(file, error);
        return NULL;
    }
    return storage;
}

// The volume found the object open under a spelling no text comparison knows (a short alias):
// refused like a path already open, without an entry, so that the caller's wait for a close and
// its next attempt start from nothing.
static void storage_drop_refused_open(StorageData* storage, File* file, bool (*close)(StorageData*, File*)) {
    // Any other failure keeps its entry, and the client still has to send a close for that File.
    if(file->error_id != FSE_ALREADY_OPEN) return;
    close(storage, file);
    // Set again after the close, which works on the same File and may have replaced the error the
    // client needs to see.
    storage_file_set_error(file, FSE_ALREADY_OPEN);
    storage_pop_storage_file(file, storage);
}

// Opens in a fixed order: aliases, volume, open-once test, write permission, entry, and the
// volume's open last. Refusals before the push leave no entry behind, so there is nothing to close
// after them.
static void storage_handle_file_open(Storage* app, SAData* data, SAReturn* answer) {
    SADataFOpen* request = &data->fopen;
    StorageData* storage = storage_open_entry(app, request->file, request->thread_id, request->path);
    answer->bool_value = false;
    if(!storage) return;
    // Only opens that include write access are barred on a read-only volume; plain reads go
    // through and don't touch the timestamp.
    if(request->access_mode & FSAM_WRITE) {
        if(storage_is_read_only(storage)) {
            storage_file_set_error(request->file, FSE_DENIED);
            return;
        }
        storage_data_timestamp(storage);
    }
    // The entry exists before the volume is called. If the open fails with something other than
    // FSE_ALREADY_OPEN, the entry remains until a close request pops it.
    storage_push_storage_file(request->file, app->path_aliased, storage);
    answer->bool_value = storage->fs_api->file.open(storage, request->file, storage_real_path(app),
                                                    request->access_mode, request->open_mode);
    if(!answer->bool_value) storage_drop_refused_open(storage, request->file, storage->fs_api->file.close);
}

// Follows the file open without the write-access step, since listing a directory changes nothing
// on the volume.
static void storage_handle_dir_open(Storage* app, SAData* data, SAReturn* answer) {
    SADataDOpen* request = &data->dopen;
    StorageData* storage = storage_open_entry(app, request->file, request->thread_id, request->path);
    answer->bool_value = false;
    if(!storage) return;
    storage_push_storage_file(request->file, app->path_aliased, storage);
    answer->bool_value = storage->fs_api->dir.open(storage, request->file, storage_real_path(app));
    if(!answer->bool_value) storage_drop_refused_open(storage, request->file, storage->fs_api->dir.close);
}

// The volume that holds the File's entry; NULL with FSE_INVALID_PARAMETER in the File otherwise.
static StorageData* storage_by_file(Storage* app, File* file) {
    // On success the File's error is left as it was; only a failed lookup writes to it.
    StorageData* storage = storage_get_storage_by_file(app, file);
    if(!storage) storage_file_set_error(file, FSE_INVALID_PARAMETER);
    return storage;
}

// For requests that change a file: the volume, or NULL with the error in the File.
static StorageData* storage_by_file_for_change(Storage* app, File* file) {
    StorageData* storage = storage_by_file(app, file);
    if(!storage) return NULL;
    // The lookup has to come first because the read-only flag belongs to a volume. The timestamp
    // call follows the test, so denied changes don't count as changes.
    if(storage_is_read_only(storage)) {
        storage_file_set_error(file, FSE_DENIED);
        return NULL;
    }
    storage_data_timestamp(storage);
    return storage;
}

// The volume closes first, while the entry still exists. The entry is popped even if that close
// reports failure, so the path can be opened again. The event goes out last, when a client waiting
// for the path would find it free; a File without an entry yields false and no event.
static void storage_handle_file_close(Storage* app, SAData* data, SAReturn* answer) {
    File* file = data->file.file;
    StorageData* storage = storage_by_file(app, file);
    answer->bool_value = false;
    if(!storage) return;
    answer->bool_value = storage->fs_api->file.close(storage, file);
    storage_pop_storage_file(file, storage);
    storage_publish(app, StorageEventTypeFileClose);
}

// The same order as for files, but with the volume's directory call and its own event type.
static void storage_handle_dir_close(Storage* app, SAData* data, SAReturn* answer) {
    File* file = data->file.file;
    StorageData* storage = storage_by_file(app, file);
    answer->bool_value = false;
    if(!storage) return;
    answer->bool_value = storage->fs_api->dir.close(storage, file);
    storage_pop_storage_file(file, storage);
    storage_publish(app, StorageEventTypeDirClose);
}

static void storage_handle_file_read(Storage* app, SAData* data, SAReturn* answer) {
    SADataFRead* request = &data->fread;
    StorageData* storage = storage_by_file(app, request->file);
    // Zero is also the answer for a File with no entry, so the File's error has to be read to tell
    // that from a read that returned no data.
    answer->uint16_value = 0;
    if(!storage) return;
    answer->uint16_value = storage->fs_api->file.read(storage, request->file, request->buff, request->bytes_to_read);
}

static void storage_handle_file_write(Storage* app, SAData* data, SAReturn* answer) {
    SADataFWrite* request = &data->fwrite;
    // A read-only volume gives a count of 0 with FSE_DENIED in the File, and the volume's write
    // isn't called.
    StorageData* storage = storage_by_file_for_change(app, request->file);
    answer->uint16_value = 0;
    if(!storage) return;
    answer->uint16_value =
        storage->fs_api->file.write(storage, request->file, request->buff, request->bytes_to_write);
}

static void storage_handle_file_seek(Storage* app, SAData* data, SAReturn* answer) {
    SADataFSeek* request = &data->fseek;
    // Moving the position is not a change to the file, so it works on read-only volumes.
    StorageData* storage = storage_by_file(app, request->file);
    answer->bool_value = false;
    if(!storage) return;
    answer->bool_value = storage->fs_api->file.seek(storage, request->file, request->offset, request->from_start);
}

static void storage_handle_file_tell(Storage* app, SAData* data, SAReturn* answer) {
    StorageData* storage = storage_by_file(app, data->file.file);
    // Position 0 is also the answer when the File has no entry; the File's error tells the two
    // apart.
    answer->uint64_value = 0;
    if(!storage) return;
    answer->uint64_value = storage->fs_api->file.tell(storage, data->file.file);
}

static void storage_handle_file_size(Storage* app, SAData* data, SAReturn* answer) {
    StorageData* storage = storage_by_file(app, data->file.file);
    answer->uint64_value = 0;
    if(!storage) return;
    answer->uint64_value = storage->fs_api->file.size(storage, data->file.file);
}

static void storage_handle_file_eof(Storage* app, SAData* data, SAReturn* answer) {
    StorageData* storage = storage_by_file(app, data->file.file);
    // A File without an entry answers false, the same as one with data left, so a loop that waits
    // for true must also look at the error.
    answer->bool_value = false;
    if(!storage) return;
    answer->bool_value = storage->fs_api->file.eof(storage, data->file.file);
}

static void storage_handle_file_truncate(Storage* app, SAData* data, SAReturn* answer) {
    // Uses the lookup for changes, so a read-only volume answers false with FSE_DENIED.
    StorageData* storage = storage_by_file_for_change(app, data->file.file);
    answer->bool_value = false;
    if(!storage) return;
    answer->bool_value = storage->fs_api->file.truncate(storage, data->file.file);
}

static void storage_handle_file_sync(Storage* app, SAData* data, SAReturn* answer) {
    // Sync counts as a change: it is refused on a read-only volume and refreshes the timestamp
    // like a write.
    StorageData* storage = storage_by_file_for_change(app, data->file.file);
    answer->bool_value = false;
    if(!storage) return;
    answer->bool_value = storage->fs_api->file.sync(storage, data->file.file);
}

// The volume fills the caller's fileinfo and name directly; name_length is handed on as the limit
// for the name buffer.
static void storage_handle_dir_read(Storage* app, SAData* data, SAReturn* answer) {
    SADataDRead* request = &data->dread;
    StorageData* storage = storage_by_file(app, request->file);
    answer->bool_value = false;
    if(!storage) return;
    answer->bool_value =
        storage->fs_api->dir.read(storage, request->file, request->fileinfo, request->name, request->name_length);
}

static void storage_handle_dir_rewind(Storage* app, SAData* data, SAReturn* answer) {
    StorageData* storage = storage_by_file(app, data->file.file);
    answer->bool_value = false;
    if(!storage) return;
    answer->bool_value = storage->fs_api->dir.rewind(storage, data->file.file);
}

// The path serves only to choose a volume, and the answer is that volume's timestamp, not one of a
// file. No volume path is needed, so path_storage stays unused.
static void storage_handle_common_timestamp(Storage* app, SAData* data, SAReturn* answer) {
    SADataCTimestamp* request = &data->ctimestamp;
    StorageData* storage;
    const char* path = storage_alias(app, request->path, request->thread_id, false);
    answer->error_value = storage_get_data(app, storage_get_type_by_path(path), &storage);
    if(answer->error_value == FSE_OK && request->timestamp) {
        *request->timestamp = storage_data_get_timestamp(storage);
    }
}

static void storage_handle_common_stat(Storage* app, SAData* data, SAReturn* answer) {
    SADataCStat* request = &data->cstat;
    // Queries pass false so that asking about an app's data path doesn't create its folder.
    const char* path = storage_alias(app, request->path, request->thread_id, false);
    answer->error_value = storage_process_common_stat(app, path, request->fileinfo);
}

static void storage_handle_common_remove(Storage* app, SAData* data, SAReturn* answer) {
    SADataPath* request = &data->path;
    StorageData* storage;
    FS_Error error = storage_route(app, storage_alias(app, request->path, request->thread_id, false), &storage);
    // The tests run in order and the first failure wins: a path that is open on a read-only volume
    // reports FSE_ALREADY_OPEN, not FSE_DENIED.
    if(error == FSE_OK && storage_path_already_open(app->path_aliased, storage)) error = FSE_ALREADY_OPEN;
    if(error == FSE_OK && storage_is_read_only(storage)) error = FSE_DENIED;
    if(error == FSE_OK) {
        storage_data_timestamp(storage);
        error = storage->fs_api->common.remove(storage, storage_real_path(app));
    }
    answer->error_value = error;
}

static void storage_handle_common_mkdir(Storage* app, SAData* data, SAReturn* answer) {
    SADataPath* request = &data->path;
    // Passes true so that the app's own data folder exists before a directory is created below it.
    const char* path = storage_alias(app, request->path, request->thread_id, true);
    answer->error_value = storage_process_common_mkdir(app, path);
}

static void storage_handle_common_fs_info(Storage* app, SAData* data, SAReturn* answer) {
    SADataCFSInfo* request = &data->cfsinfo;
    const char* path = storage_alias(app, request->fs_path, request->thread_id, false);
    answer->error_value = storage_process_common_fs_info(app, path, request->total_space, request->free_space,
                                                         request->is_read_only);
}

// Format, mount and unmount: a mounted, writable volume.
static StorageData* storage_volume_for_change(Storage* app, SADataPath* request, FS_Error* error) {
    StorageData* storage = NULL;
    const char* path = storage_alias(app, request->path, request->thread_id, false);
    *error = storage_get_data(app, storage_get_type_by_path(path), &storage);
    if(*error == FSE_OK && storage_is_read_only(storage)) *error = FSE_DENIED;
    return *error == FSE_OK ? storage : NULL;
}

static void storage_handle_sd_format(Storage* app, SAData* data, SAReturn* answer) {
    StorageData* storage = storage_volume_for_change(app, &data->path, &answer->error_value);
    if(!storage) return;
    answer->error_value = storage->fs_api->storage.format(storage);
    // Called after the format and whatever its result, as a failed attempt may still have altered
    // the volume.
    storage_data_timestamp(storage);
}

static void storage_handle_sd_unmount(Storage* app, SAData* data, SAReturn* answer) {
    StorageData* storage = storage_volume_for_change(app, &data->path, &answer->error_value);
    if(!storage) return;
    answer->error_value = storage->fs_api->storage.unmount(storage);
    storage_data_timestamp(storage);
}

static void storage_handle_sd_mount(Storage* app, SAData* data, SAReturn* answer) {
    StorageData* storage = storage_volume_for_change(app, &data->path, &answer->error_value);
    if(!storage) return;
    answer->error_value = storage->fs_api->storage.mount(storage);
    storage_data_timestamp(storage);
}

static void storage_handle_sd_info(Storage* app, SAData* data, SAReturn* answer) {
    SADataSDInfo* request = &data->sdinfo;
    StorageData* storage;
    const char* path = storage_alias(app, request->path, request->thread_id, false);
    answer->error_value = storage_get_data(app, storage_get_type_by_path(path), &storage);
    if(answer->error_value != FSE_OK) return;
    answer->error_value = storage->fs_api->storage.info(storage, request->info);
    storage_data_timestamp(storage);
}

static void storage_handle_sd_status(Storage* app, SAData* data, SAReturn* answer) {
    StorageData* storage;
    const char* path = storage_alias(app, data->path.path, data->path.thread_id, false);
    // The readiness check is itself the answer; the volume pointer is needed only to make the
    // call.
    answer->error_value = storage_get_data(app, storage_get_type_by_path(path), &storage);
}

static void storage_handle_sd_make_partitions(Storage* app, SAData* data, SAReturn* answer) {
    const char* path = storage_alias(app, data->path.path, data->path.thread_id, false);
    // Partitioning concerns all volumes at once, so only the bare root is accepted and a path to a
    // single volume is refused.
    if(strcmp(path, "/") != 0) {
        answer->error_value = FSE_INVALID_NAME;
        return;
    }
    // All volumes are tested before anything is written, so one read-only volume stops the whole
    // operation with nothing changed.
    for(uint8_t type = 0; type < ST_MAX; type++) {
        if(storage_is_read_only(&app->storage[type])) {
            answer->error_value = FSE_DENIED;
            return;
        }
    }
    answer->error_value = storage_ext_mk_partititons();
    for(uint8_t type = 0; type < ST_MAX; type++) {
        storage_data_timestamp(&app->storage[type]);
    }
}

static void storage_handle_common_resolve_path(Storage* app, SAData* data, SAReturn* answer) {
    (void)answer;
    // Works on the client's own string and skips path_aliased, so the result is in place when the
    // client wakes. An app data path also gets its folder created here.
    storage_process_alias(app, data->cresolvepath.path, data->cresolvepath.thread_id, true);
}

// Cuts one slash per turn: "/a//" becomes "/a/" and then "/a". A lone "/" ends up empty, which
// stops the loop.
static void storage_path_strip_trailing_slashes(MavoString* path) {
    while(mavo_string_end_with_str(path, "/")) {
        mavo_string_left(path, mavo_string_size(path) - 1);
    }
}

static void storage_handle_common_equivalent_path(Storage* app, SAData* data, SAReturn* answer) {
    SADataCEquivPath* request = &data->cequivpath;
    // Two paths are needed at once and path_aliased holds only one, so both are private copies,
    // freed at the end.
    MavoString* path1 = mavo_string_alloc_set_str(request->path1);
    MavoString* path2 = mavo_string_alloc_set_str(request->path2);
    storage_path_strip_trailing_slashes(path1);
    storage_path_strip_trailing_slashes(path2);
    storage_process_alias(app, path1, request->thread_id, false);
    storage_process_alias(app, path2, request->thread_id, false);
    if(request->check_subdir) {
        // Turns the comparison into "is path2 equal to path1 or below it". With path1 "/d/a", the
        // slash gives "/d/a/", five characters; "/d/a/b/" is cut to "/d/a/" and matches, while
        // "/d/ab/" is cut to "/d/ab" and doesn't. Without the added slash, "/d/ab" would be cut to
        // "/d/a" and match by mistake.
        mavo_string_push_back(path1, '/');
        mavo_string_push_back(path2, '/');
        mavo_string_left(path2, mavo_string_size(path1));
    }
    StorageType type1 = storage_get_type_by_path(mavo_string_get_cstr(path1));
    StorageType type2 = storage_get_type_by_path(mavo_string_get_cstr(path2));
    StorageData* storage;
    // Two paths without a volume have equal types, ST_MAX, but storage_get_data rejects that, so
    // the answer is false. A volume that isn't ready also gives false, with no separate error.
    answer->bool_value = type1 == type2 && storage_get_data(app, type1, &storage) == FSE_OK &&
                         storage->fs_api->common.equivalent_path(mavo_string_get_cstr(path1),
                                                                 mavo_string_get_cstr(path2));
    mavo_string_free(path1);
    mavo_string_free(path2);
}

static void storage_handle_backup_read_only(Storage* app, SAData* data, SAReturn* answer) {
    // Sets the flag on the backup volume only and without asking whether it is ready. Files
    // already open for writing are affected too, as each write tests the flag again.
    storage_set_read_only(&app->storage[ST_BKP], data->readonly.readonly);
    answer->bool_value = true;
}

// Position is the command number: StorageCommandCommonTimestamp is 14, so its handler is the
// fifteenth entry.
static const StorageHandler storage_handlers[] = {
    storage_handle_file_open,
    storage_handle_file_close,
    storage_handle_file_read,
    storage_handle_file_write,
    storage_handle_file_seek,
    storage_handle_file_tell,
    storage_handle_file_truncate,
    storage_handle_file_size,
    storage_handle_file_sync,
    storage_handle_file_eof,
    storage_handle_dir_open,
    storage_handle_dir_close,
    storage_handle_dir_read,
    storage_handle_dir_rewind,
    storage_handle_common_timestamp,
    storage_handle_common_stat,
    storage_handle_common_remove,
    storage_handle_common_mkdir,
    storage_handle_common_fs_info,
    storage_handle_sd_format,
    storage_handle_sd_make_partitions,
    storage_handle_sd_unmount,
    storage_handle_sd_info,
    storage_handle_sd_status,
    storage_handle_common_resolve_path,
    storage_handle_sd_mount,
    storage_handle_common_equivalent_path,
    storage_handle_backup_read_only,
};

// Catches a command added without a handler or the reverse, 28 entries against 27 + 1, but not two
// handlers in swapped places, which would read the wrong union member.
static_assert(MAVO_ARRAY_SIZE(storage_handlers) == StorageCommandBackupReadOnly + 1);

void storage_process_message(Storage* app, StorageMessage* message) {
    // The command type is an unsigned byte, so the upper bound is the only one needed before
    // indexing.
    mavo_check(message->command < MAVO_ARRAY_SIZE(storage_handlers));
    storage_handlers[message->command](app, message->data, message->return_data);
    // Emptied, not released: the reserved buffers serve every request.
    mavo_string_left(app->path_aliased, 0);
    mavo_string_left(app->path_storage, 0);
    // Has to stay last: the client may resume from here and reuse its argument and result storage,
    // so nothing after this may touch them.
    api_lock_unlock(message->lock);
}
