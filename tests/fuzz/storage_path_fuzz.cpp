// Storage path resolution on arbitrary paths: the "/data" and "/assets" aliases, the choice of
// volume by prefix and the rewrite into the volume's own syntax, through the service's requests
// that take paths (stat, mkdir, remove, fs info, timestamp, resolve, equivalence). Any path must
// be refused or reach the right volume with that volume's prefix.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "applications/services/storage/storage_i.h"
#include "applications/services/storage/storage_processing.h"
#include "applications/services/storage/storages/storage_ext.h"
#include "targets/main_board/mavo_hal/mavo_hal_rtc.h"
#include "tests/unit/update_lib/memory_storage.h"

namespace {

const char* const volume_prefix[ST_MAX] = {"0:", "1:"};

Storage app;

const char* prefix(StorageData* storage) {
    return volume_prefix[storage - app.storage];
}

// A volume that only checks what reaches it: a path in its own syntax.
void expect_own_path(StorageData* storage, const char* path) {
    if(strncmp(path, prefix(storage), strlen(prefix(storage))) != 0) abort();
}
FS_Error stat(StorageData* storage, const char* path, FileInfo*) {
    expect_own_path(storage, path);
    return (strlen(path) & 1) ? FSE_OK : FSE_NOT_EXIST;
}
FS_Error touch(StorageData* storage, const char* path) {
    expect_own_path(storage, path);
    return FSE_OK;
}
FS_Error fs_info(StorageData* storage, const char* path, uint64_t*, uint64_t*) {
    expect_own_path(storage, path);
    return FSE_OK;
}
bool equivalent_path(const char* path1, const char* path2) {
    return strcmp(path1, path2) == 0;
}

const FS_Api fake_api = {
    .file = {},
    .dir = {},
    .common = {stat, touch, touch, fs_info, equivalent_path},
    .storage = {nullptr, nullptr, nullptr, nullptr, prefix},
};

}  // namespace

// The service's surroundings on the device: no other thread waits, nobody listens.
void api_lock_unlock(MavoApiLock) {}
void mavo_pubsub_publish(MavoPubSub*, void*) {}
const char* mavo_thread_get_appid(MavoThreadId thread_id) {
    return thread_id ? "updater" : "unknown";
}
FS_Error storage_ext_mk_partititons(void) {
    return FSE_OK;
}
uint32_t mavo_hal_rtc_get_timestamp(void) {
    return 0;
}

// The first byte picks the request and the volumes' state; the rest is one or two paths
// (split at the first newline).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    memory_storage::reset();
    const uint8_t choice = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.substr(0, text.find('\0'));
    size_t split = text.find('\n');
    std::string path1 = text.substr(0, split);
    std::string path2 = split == std::string::npos ? path1 : text.substr(split + 1);

    for(uint8_t type = 0; type < ST_MAX; type++) {
        storage_data_init(&app.storage[type]);
        app.storage[type].fs_api = &fake_api;
        app.storage[type].status = (choice >> (4 + type)) & 1 ? StorageStatusNotReady : StorageStatusOK;
        app.storage[type].read_only = (choice >> 6) & 1;
    }
    app.path_aliased = mavo_string_alloc();
    app.path_storage = mavo_string_alloc();
    MavoThreadId thread = (choice & 0x80) ? reinterpret_cast<MavoThreadId>(1) : nullptr;

    FileInfo info = {};
    uint64_t total = 0, free_space = 0;
    bool read_only = false;
    uint32_t timestamp = 0;
    MavoString* resolved = mavo_string_alloc_set_str(path1.c_str());
    SAData request = {};
    SAReturn answer = {};
    StorageMessage message = {nullptr, StorageCommandCommonStat, &request, &answer};
    switch(choice & 7) {
    case 0: request.cstat = {path1.c_str(), &info, thread}; break;
    case 1:
        message.command = StorageCommandCommonMkDir;
        request.path = {path1.c_str(), thread};
        break;
    case 2:
        message.command = StorageCommandCommonRemove;
        request.path = {path1.c_str(), thread};
        break;
    case 3:
        message.command = StorageCommandCommonFSInfo;
        request.cfsinfo = {path1.c_str(), &total, &free_space, &read_only, thread};
        break;
    case 4:
        message.command = StorageCommandCommonTimestamp;
        request.ctimestamp = {path1.c_str(), &timestamp, thread};
        break;
    case 5:
        message.command = StorageCommandCommonResolvePath;
        request.cresolvepath = {resolved, thread};
        break;
    default:
        message.command = StorageCommandCommonEquivalentPath;
        request.cequivpath = {path1.c_str(), path2.c_str(), (choice & 1) != 0, thread};
        break;
    }
    storage_process_message(&app, &message);

    mavo_string_free(resolved);
    mavo_string_free(app.path_aliased);
    mavo_string_free(app.path_storage);
    return 0;
}
