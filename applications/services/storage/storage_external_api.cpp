// The client side of the storage service: every call packs a request, posts it to the service's
// queue and sleeps on an API lock until the service thread has executed it.

#include <stdlib.h>
#include <string.h>

#include "applications/services/storage/storage_i.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/event_flag.h"
#include "lib/mavo/core/log.h"

#define TAG "StorageApi"

// Largest count one request carries.
#define STORAGE_CHUNK_MAX UINT16_MAX

// Trace lines print RAM addresses as offsets from the start of RAM.
#define STORAGE_RAM_BASE 0x20000000U

// The result is only for printing with %p and must not be dereferenced: 0x20001234 becomes 0x1234.
static void* storage_ram_offset(uintptr_t address) {
    return (void*)(address - STORAGE_RAM_BASE);
}

// Hands one request to the service and returns when it is done. The message carries pointers to
// data and answer, which may live on the caller's stack only because this call waits until the
// service has finished with them. The service thread itself must not call it, since it would wait
// for its own loop.
static void storage_send(Storage* storage, StorageCommand command, SAData* data, SAReturn* answer) {
    mavo_check(storage);
    MavoApiLock lock = api_lock_alloc_locked();
    StorageMessage message = {.lock = lock, .command = command, .data = data, .return_data = answer};
    // A full queue makes the caller wait for room instead of failing.
    mavo_check(mavo_message_queue_put(storage->message_queue, &message, MavoWaitForever) == MavoStatusOk);
    api_lock_wait_unlock_and_free(lock);
}

// Serves the requests that need nothing but the File. The answer starts at zero, so a field that
// the service does not fill reads as false or 0.
static SAReturn storage_send_file(File* file, StorageCommand command) {
    mavo_check(file);
    SAData data = {};
    data.file.file = file;
    SAReturn answer = {};
    storage_send(file->storage, command, &data, &answer);
    return answer;
}

static FS_Error storage_send_path(Storage* storage, StorageCommand command, const char* path) {
    SAData data = {};
    data.path.path = path;
    // The aliases "/data" and "/assets" differ per application, so the service has to know which
    // thread is asking, not the thread it runs on itself.
    data.path.thread_id = mavo_thread_get_current_id();
    SAReturn answer = {};
    storage_send(storage, command, &data, &answer);
    return answer.error_value;
}

/* Open with waiting */

static void storage_close_event_callback(const void* message, void* context) {
    const StorageEvent* event = (const StorageEvent*)message;
    // Closing a directory counts too, because directory opens wait through the same function. The
    // event does not say which path was closed.
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        mavo_event_flag_set((MavoEventFlag*)context, StorageEventFlagFileClose);
    }
}

// Sends the open request until it succeeds or fails with anything but FSE_ALREADY_OPEN. The flag
// is subscribed before the first attempt, so a close between a refusal and the wait is kept.
static bool storage_open_waiting(File* file, StorageCommand command, SAData* data) {
    // The flag belongs to this call alone, so several waiting openers each get their own wake-up.
    MavoEventFlag* flag = mavo_event_flag_alloc();
    MavoPubSubSubscription* subscription =
        mavo_pubsub_subscribe(storage_get_pubsub(file->storage), storage_close_event_callback, flag);
    SAReturn answer = {};
    for(;;) {
        storage_send(file->storage, command, data, &answer);
        // error_id decides whether waiting makes sense: a missing file or a denied access would
        // not change with the next close and is returned at once.
        if(answer.bool_value || file->error_id != FSE_ALREADY_OPEN) break;
        // Any close on the storage wakes the loop, so the next attempt may be refused again. There
        // is no timeout: a thread that already holds the path open must close it first, or it can
        // wait here forever.
        mavo_event_flag_wait(flag, StorageEventFlagFileClose, MavoFlagWaitAny, MavoWaitForever);
    }
    // Has to come before the flag is freed, since the callback receives the flag as its context.
    mavo_pubsub_unsubscribe(storage_get_pubsub(file->storage), subscription);
    mavo_event_flag_free(flag);
    return answer.bool_value;
}

/* Files */

File* storage_file_alloc(Storage* storage) {
    mavo_check(storage);
    File* file = (File*)malloc(sizeof(File));
    // storage_file_free reads the type to decide whether a close is due, so it needs a value from
    // the start. The error fields get none here and mean something only after a request.
    file->type = FileTypeClosed;
    file->storage = storage;
    MAVO_LOG_T(TAG, "File/Dir %p alloc", storage_ram_offset((uintptr_t)file));
    return file;
}

void storage_file_free(File* file) {
    mavo_check(file);
    if(storage_file_is_open(file)) {
        // Files and directories have separate close requests, so the type chooses between them.
        // The File must not be used by another thread at this point, as its memory is released
        // below.
        if(storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    MAVO_LOG_T(TAG, "File/Dir %p free", storage_ram_offset((uintptr_t)file));
    free(file);
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    mavo_check(file);
    // Set before the request and kept when it fails, so that storage_file_free still sends the
    // close.
    file->type = FileTypeOpenFile;
    SAData data = {};
    data.fopen.file = file;
    data.fopen.path = path;
    data.fopen.access_mode = access_mode;
    data.fopen.open_mode = open_mode;
    // Taken here, on the client's thread, because the service could no longer find it out later.
    data.fopen.thread_id = mavo_thread_get_current_id();
    bool result = storage_open_waiting(file, StorageCommandFileOpen, &data);
    MAVO_LOG_T(TAG, "File %p - %p open (%s)", storage_ram_offset((uintptr_t)file),
               storage_ram_offset(file->file_id), path);
    return result;
}

bool storage_file_close(File* file) {
    bool result = storage_send_file(file, StorageCommandFileClose).bool_value;
    MAVO_LOG_T(TAG, "File %p - %p closed", storage_ram_offset((uintptr_t)file),
               storage_ram_offset(file->file_id));
    // Reset whatever the service answered, so a later storage_file_free does not send a second
    // close.
    file->type = FileTypeClosed;
    return result;
}

bool storage_file_is_open(File* file) {
    mavo_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    mavo_check(file);
    return file->type == FileTypeOpenDir;
}

// Reads the handle without asking the service, so a later request on the same File may replace the
// value.
FS_Error storage_file_get_error(File* file) {
    mavo_check(file);
    return file->error_id;
}

int32_t storage_file_get_internal_error(File* file) {
    mavo_check(file);
    return file->internal_error_id;
}

const char* storage_file_get_error_desc(File* file) {
    mavo_check(file);
    return storage_error_get_desc(file->error_id);
}

// Reads piece by piece: 150000 bytes go out as requests of 65535, 65535 and 18930. The return
// value may be less than asked, and asking for 0 bytes sends nothing and returns 0.
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    mavo_check(file);
    size_t total = 0;
    while(total < bytes_to_read) {
        size_t chunk = bytes_to_read - total;
        if(chunk > STORAGE_CHUNK_MAX) chunk = STORAGE_CHUNK_MAX;
        SAData data = {};
        data.fread.file = file;
        data.fread.buff = (uint8_t*)buff + total;
        data.fread.bytes_to_read = (uint16_t)chunk;
        SAReturn answer = {};
        storage_send(file->storage, StorageCommandFileRead, &data, &answer);
        total += answer.uint16_value;
        // Fewer bytes than requested mean the end of the file or a failure; going on could leave a
        // gap in the caller's buffer. The bytes of this request are already counted.
        if(answer.uint16_value < chunk || file->error_id != FSE_OK) break;
    }
    return total;
}

// Split like storage_file_read: 70000 bytes become 65535 and 4465. A result below bytes_to_write
// means that only the first part was written, and storage_file_get_error tells more.
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    mavo_check(file);
    size_t total = 0;
    while(total < bytes_to_write) {
        size_t chunk = bytes_to_write - total;
        if(chunk > STORAGE_CHUNK_MAX) chunk = STORAGE_CHUNK_MAX;
        SAData data = {};
        data.fwrite.file = file;
        // Points into the caller's buffer, which must stay unchanged until the call returns.
        data.fwrite.buff = (const uint8_t*)buff + total;
        data.fwrite.bytes_to_write = (uint16_t)chunk;
        SAReturn answer = {};
        storage_send(file->storage, StorageCommandFileWrite, &data, &answer);
        total += answer.uint16_value;
        if(answer.uint16_value < chunk || file->error_id != FSE_OK) break;
    }
    return total;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    mavo_check(file);
    SAData data = {};
    data.fseek.file = file;
    data.fseek.offset = offset;
    data.fseek.from_start = from_start;
    SAReturn answer = {};
    storage_send(file->storage, StorageCommandFileSeek, &data, &answer);
    return answer.bool_value;
}

uint64_t storage_file_tell(File* file) {
    return storage_send_file(file, StorageCommandFileTell).uint64_value;
}

bool storage_file_truncate(File* file) {
    return storage_send_file(file, StorageCommandFileTruncate).bool_value;
}

uint64_t storage_file_size(File* file) {
    return storage_send_file(file, StorageCommandFileSize).uint64_value;
}

bool storage_file_sync(File* file) {
    return storage_send_file(file, StorageCommandFileSync).bool_value;
}

bool storage_file_eof(File* file) {
    return storage_send_file(file, StorageCommandFileEof).bool_value;
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info = {};
    // info is looked at only after a successful stat. Every failure gives false, so false does not
    // prove that the name is free.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

/* Directories */

bool storage_dir_open(File* file, const char* path) {
    mavo_check(file);
    // Marks the handle as a directory before the request, so that freeing it after a failed open
    // sends the directory close.
    file->type = FileTypeOpenDir;
    SAData data = {};
    data.dopen.file = file;
    data.dopen.path = path;
    data.dopen.thread_id = mavo_thread_get_current_id();
    bool result = storage_open_waiting(file, StorageCommandDirOpen, &data);
    MAVO_LOG_T(TAG, "Dir %p - %p open (%s)", storage_ram_offset((uintptr_t)file),
               storage_ram_offset(file->file_id), path);
    return result;
}

bool storage_dir_close(File* file) {
    bool result = storage_send_file(file, StorageCommandDirClose).bool_value;
    MAVO_LOG_T(TAG, "Dir %p - %p closed", storage_ram_offset((uintptr_t)file),
               storage_ram_offset(file->file_id));
    // As with files, the handle counts as closed even when the service answers false.
    file->type = FileTypeClosed;
    return result;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    mavo_check(file);
    SAData data = {};
    data.dread.file = file;
    // Both outputs are filled in the caller's memory before the call returns; name_length must not
    // exceed the real size of name.
    data.dread.fileinfo = fileinfo;
    data.dread.name = name;
    data.dread.name_length = name_length;
    SAReturn answer = {};
    storage_send(file->storage, StorageCommandDirRead, &data, &answer);
    return answer.bool_value;
}

bool storage_dir_rewind(File* file) {
    return storage_send_file(file, StorageCommandDirRewind).bool_value;
}

/* Common requests */

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    SAData data = {};
    data.ctimestamp.path = path;
    // The result comes through this pointer, while the returned code says whether it is valid.
    data.ctimestamp.timestamp = timestamp;
    data.ctimestamp.thread_id = mavo_thread_get_current_id();
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonTimestamp, &data, &answer);
    return answer.error_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data = {};
    data.cstat.path = path;
    data.cstat.fileinfo = fileinfo;
    data.cstat.thread_id = mavo_thread_get_current_id();
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonStat, &data, &answer);
    return answer.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space) {
    bool is_read_only = false;
    SAData data = {};
    data.cfsinfo.fs_path = fs_path;
    data.cfsinfo.total_space = total_space;
    data.cfsinfo.free_space = free_space;
    // The request also delivers the write protection of the volume. This function does not pass it
    // on, but supplies a place for it.
    data.cfsinfo.is_read_only = &is_read_only;
    data.cfsinfo.thread_id = mavo_thread_get_current_id();
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonFSInfo, &data, &answer);
    return answer.error_value;
}

// The service edits the caller's string directly, so no other thread may use it during the call.
// The answer is not passed on; the caller sees only the changed path.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, MavoString* path) {
    mavo_check(path);
    SAData data = {};
    data.cresolvepath.path = path;
    data.cresolvepath.thread_id = mavo_thread_get_current_id();
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonResolvePath, &data, &answer);
}

// One command serves both questions. The order matters when check_subdir is set: path1 is then the
// parent and path2 the possible child.
static bool storage_send_equivalent_path(Storage* storage, const char* path1, const char* path2,
                                         bool check_subdir) {
    SAData data = {};
    data.cequivpath.path1 = path1;
    data.cequivpath.path2 = path2;
    data.cequivpath.check_subdir = check_subdir;
    data.cequivpath.thread_id = mavo_thread_get_current_id();
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonEquivalentPath, &data, &answer);
    return answer.bool_value;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    return storage_send_equivalent_path(storage, path1, path2, false);
}

bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child) {
    return storage_send_equivalent_path(storage, parent, child, true);
}

/* Volume requests */

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage) {
    // The request concerns the whole card, so the path names neither "/ext" nor "/bkp".
    return storage_send_path(storage, StorageCommandSDMakePartitions, "/");
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandSDMount, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    // info is required here, unlike the optional outputs of some other requests.
    mavo_check(info);
    SAData data = {};
    data.sdinfo.path = path;
    data.sdinfo.info = info;
    data.sdinfo.thread_id = mavo_thread_get_current_id();
    SAReturn answer = {};
    storage_send(storage, StorageCommandSDInfo, &data, &answer);
    return answer.error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandSDStatus, path);
}

bool storage_backup_set_readonly(Storage* storage, bool readonly) {
    SAData data = {};
    // Carries no path or thread: the command itself already names the backup volume.
    data.readonly.readonly = readonly;
    SAReturn answer = {};
    storage_send(storage, StorageCommandBackupReadOnly, &data, &answer);
    return answer.bool_value;
}

/* Helpers */

MavoPubSub* storage_get_pubsub(Storage* storage) {
    mavo_check(storage);
    // The object belongs to the service. Callers may subscribe to it but must not free it, and
    // should unsubscribe before the context of their callback goes away.
    return storage->pubsub;
}

// A name that already exists counts as success, so callers can use it each time before writing
// into a directory.
bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error result = storage_common_mkdir(storage, path);
    return result == FSE_OK || result == FSE_EXIST;
}

// Tries the plain name first and then appends 1, 2 and so on. With "log.txt" and "log1.txt"
// present, the loop ends at "log2.txt" and counter is 2. The name is only looked up, not reserved,
// so another client may create it before the caller does.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, MavoString* nextfilename, uint8_t max_len) {
    mavo_check(nextfilename);
    MavoString* path = mavo_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t counter = 0;
    // Anything but FSE_OK ends the search, including errors such as a volume that is not ready, so
    // the caller still has to check its own open.
    while(storage_common_stat(storage, mavo_string_get_cstr(path), NULL) == FSE_OK) {
        counter++;
        // Builds the whole path again from its parts, so digits of the previous attempt do not
        // pile up.
        mavo_string_printf(path, "%s/%s%d%s", dirname, filename, counter, fileextension);
    }
    if(counter && max_len > strlen(filename)) {
        mavo_string_printf(nextfilename, "%s%d", filename, counter);
    } else {
        mavo_string_printf(nextfilename, "%s", filename);
    }
    mavo_string_free(path);
}
