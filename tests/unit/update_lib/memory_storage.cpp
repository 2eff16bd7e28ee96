/*
 * Stands in for the device's storage, log, record, delay, flash and crash functions, all working
 * on one global State. A test calls reset, fills in files and folders, runs the library code and
 * then looks at the State for results. Opening a file ties its File handle to a path and position
 * in g_open; reads, writes and seeks find that entry and work on the byte vector stored under the
 * path. Creating, opening for writing, removing and making folders first pass check_inside, which
 * ends the process when a path leaves the allowed roots.
 */
#include "tests/unit/update_lib/memory_storage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "applications/services/storage/storage.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "lib/mavo/core/log.h"
#include "lib/mavo/core/record.h"
#include "targets/main_board/mavo_hal/mavo_hal_flash.h"
#include "targets/main_board/mavo_hal/mavo_hal_version.h"

namespace memory_storage {
namespace {

State g_state;

// Holds the path and not a pointer to the bytes, so each operation looks the file up again and
// sees what other handles have written.
struct OpenFile {
    std::string path;
    size_t position = 0;
    bool writable = false;
};

// Has an entry only after a successful open. A failed open marks the File's type as open but adds
// nothing here.
std::map<const File*, OpenFile> g_open;

// The FAT volume reads "\" as a separator and drops trailing dots and spaces of a name.
bool path_inside_roots(const std::string& path) {
    // Doubles as a flag: 0 means that no root matched, since a match always gives at least 1.
    size_t start = 0;
    for(const auto& root : g_state.roots) {
        // The added slash makes the root match as a whole folder name: "/extra/x" is not inside
        // "/ext", and neither is "/ext" itself.
        if(path.rfind(root + "/", 0) == 0) start = root.size() + 1;
    }
    if(start == 0) return false;
    while(start <= path.size()) {
        // Splitting at both separators turns "/ext/a\..\b" into "a", ".." and "b", so a step
        // upwards cannot hide behind a backslash.
        size_t end = path.find_first_of("/\\", start);
        if(end == std::string::npos) end = path.size();
        std::string component = path.substr(start, end - start);
        size_t dots = std::count(component.begin(), component.end(), '.');
        bool only_dots_spaces = component.find_first_not_of(". ") == std::string::npos;
        // Refuses "..", "..." and ". .", which hold nothing but dots and spaces with at least two
        // dots. A single ".", an empty component from a double slash and a name such as "..a"
        // pass.
        if(only_dots_spaces && dots >= 2) return false;
        start = end + 1;
    }
    return true;
}

// Aborts instead of returning an error, so the code under test has no chance to swallow it.
void check_inside(const std::string& path) {
    if(!path_inside_roots(path)) {
        fprintf(stderr, "memory_storage: write outside its folder: %s\n", path.c_str());
        abort();
    }
}

// "/ext/a/b" gives "/ext/a", while "/ext" and a name without a slash both give "/".
std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Handles opened before a reset lose their entry in g_open, so later reads and writes through them
// fail, but their memory still has to be freed. References returned earlier stay valid, as the
// same object is reassigned.
State& reset() {
    g_state = State();
    g_open.clear();
    return g_state;
}

State& state() {
    return g_state;
}

// With "/ext/pkg" as the card folder, a host file "a/b.txt" below the folder lands at
// "/ext/pkg/a/b.txt". The State is filled directly, without the root check, so the target may lie
// outside the writable roots. Parents of the card folder itself are not added.
void load_folder(const std::filesystem::path& folder, const std::string& card_folder) {
    g_state.folders.insert(card_folder);
    for(const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string path = card_folder + "/" + std::filesystem::relative(entry.path(), folder).generic_string();
        if(entry.is_directory()) {
            g_state.folders.insert(path);
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            g_state.files[path].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
}

bool log_contains(const std::string& text) {
    for(const auto& line : g_state.log) {
        if(line.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace memory_storage

using memory_storage::g_open;
using memory_storage::g_state;

// A made-up non-null handle. The functions here pass it on or ignore it, and none may dereference
// it.
static Storage* const kStorage = reinterpret_cast<Storage*>(0x5700);

extern "C" {

void __mavo_crash_implementation(const char* message) {
    // Values below 16 are taken as markers and not as addresses, so they are never read as a
    // string.
    fprintf(stderr, "crash: %s\n", (uintptr_t)message < 16 ? "check failed" : message);
    abort();
}

void mavo_log_print_format(MavoLogLevel level, const char* tag, const char* format, ...) {
    // Indexed by the log level, which must lie within 0 to 6. The first two levels print as "?".
    static const char letters[] = "??EWIDT";
    char text[512];
    va_list args;
    va_start(args, format);
    // Messages longer than 511 characters are cut to fit the buffer with its terminator.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_state.log.push_back(std::string(1, letters[level]) + " [" + tag + "] " + text);
}

void mavo_delay_ms(uint32_t milliseconds) {
    // Adds up the time without sleeping, so tests can check how long the code would have waited.
    g_state.delays_ms += milliseconds;
}

void* mavo_record_open(const char* name) {
    // Only the storage record exists here; asking for another one ends the process.
    if(strcmp(name, RECORD_STORAGE) != 0) abort();
    return kStorage;
}

void mavo_record_close(const char*) {}

uint8_t mavo_hal_version_get_hw_target(void) {
    return g_state.hw_target;
}

size_t mavo_hal_flash_get_base(void) {
    return 0x08000000;
}

size_t mavo_hal_flash_get_page_size(void) {
    return 8192;
}

size_t mavo_hal_flash_get_free_end_address(void) {
    // With the default 512 pages of 8192 bytes the flash ends at 0x08400000. The end address is
    // exclusive.
    return 0x08000000 + (size_t)g_state.flash_pages * 8192;
}

int16_t mavo_hal_flash_get_page_number(size_t address) {
    // Addresses outside the flash give -1. Inside, 0x08002000 is 8192 bytes above the base and
    // gives page 1.
    if(address < mavo_hal_flash_get_base() || address >= mavo_hal_flash_get_free_end_address()) return -1;
    return (int16_t)((address - mavo_hal_flash_get_base()) / 8192);
}

File* storage_file_alloc(Storage* storage) {
    File* file = (File*)calloc(1, sizeof(File));
    file->storage = storage;
    return file;
}

// The result follows the File's type, so closing after a failed open still returns true, and a
// second close returns false.
bool storage_file_close(File* file) {
    g_open.erase(file);
    bool was_open = file->type != FileTypeClosed;
    file->type = FileTypeClosed;
    return was_open;
}

void storage_file_free(File* file) {
    storage_file_close(file);
    free(file);
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    file->type = FileTypeOpenFile;  // a failed open still counts as open until closed
    std::string name = path;
    bool exists = g_state.files.count(name) > 0;
    bool creates = open_mode & (FSOM_CREATE_ALWAYS | FSOM_OPEN_ALWAYS | FSOM_CREATE_NEW);
    // Comes before every failure below, so a path outside the roots aborts even when the open
    // would have been refused anyway.
    if(creates || (access_mode & FSAM_WRITE)) memory_storage::check_inside(name);
    // The count is shared by all busy paths. With 2 failures set, the first two opens for writing
    // are denied and the third goes through.
    if((access_mode & FSAM_WRITE) && g_state.busy.count(name) && g_state.busy_failures > 0) {
        g_state.busy_failures--;
        file->error_id = FSE_DENIED;
        return false;
    }
    // A missing file can be opened only in a creating mode, with its parent folder present and no
    // folder of the same name.
    if(!exists && (!creates || !g_state.folders.count(memory_storage::parent_of(name)) || g_state.folders.count(name))) {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    if(exists && (open_mode & FSOM_CREATE_NEW)) {
        file->error_id = FSE_EXIST;
        return false;
    }
    // Indexing creates the entry for a new file; for an existing one the always-create mode drops
    // the old content.
    if(!exists || (open_mode & FSOM_CREATE_ALWAYS)) g_state.files[name].clear();
    g_open[file] = {name, (open_mode & FSOM_OPEN_APPEND) ? g_state.files[name].size() : 0, (access_mode & FSAM_WRITE) != 0};
    file->error_id = FSE_OK;
    return true;
}

bool storage_file_is_open(File* file) {
    // Looks at g_open and not at the File's type, so it is false after a failed open.
    return g_open.count(file) > 0;
}

bool storage_file_is_dir(File*) {
    return false;
}

FS_Error storage_file_get_error(File* file) {
    return file->error_id;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    auto it = g_open.find(file);
    if(it == g_open.end()) {
        file->error_id = FSE_INVALID_PARAMETER;
        return 0;
    }
    if(g_state.card_dead) {
        file->error_id = FSE_INTERNAL;
        return 0;
    }
    const auto& data = g_state.files[it->second.path];
    // Another handle may have shortened the file below this position. The comparison keeps the
    // unsigned subtraction from wrapping and gives 0 bytes instead.
    size_t available = it->second.position < data.size() ? data.size() - it->second.position : 0;
    size_t count = std::min(available, bytes_to_read);
    // An empty vector may return a null data pointer, which memcpy must not be given. Reading at
    // the end returns 0 with FSE_OK, so callers have to tell the end from an error by the error
    // code.
    if(count > 0) memcpy(buff, data.data() + it->second.position, count);
    it->second.position += count;
    g_state.bytes_read += count;
    file->error_id = FSE_OK;
    return count;
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    auto it = g_open.find(file);
    if(it == g_open.end() || !it->second.writable) {
        file->error_id = FSE_DENIED;
        return 0;
    }
    auto& data = g_state.files[it->second.path];
    // Grows the file only when the write passes its end. Bytes beyond an overwrite in the middle
    // stay as they are.
    if(data.size() < it->second.position + bytes_to_write) data.resize(it->second.position + bytes_to_write);
    if(bytes_to_write > 0) memcpy(data.data() + it->second.position, buff, bytes_to_write);
    it->second.position += bytes_to_write;
    file->error_id = FSE_OK;
    return bytes_to_write;
}

// As on a FAT volume opened for reading, a seek stops at the end of the file.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    auto it = g_open.find(file);
    if(it == g_open.end() || g_state.card_dead) return false;
    // The offset is unsigned, so a relative seek only moves forward.
    size_t target = from_start ? offset : it->second.position + offset;
    size_t size = g_state.files[it->second.path].size();
    if(!it->second.writable && target > size) target = size;
    // A writable handle grows the file to the target instead, with zeros in the gap: seeking to 10
    // in a 4-byte file adds 6 zero bytes.
    if(it->second.writable && target > size) g_state.files[it->second.path].resize(target);
    it->second.position = target;
    file->error_id = FSE_OK;
    return true;
}

uint64_t storage_file_tell(File* file) {
    auto it = g_open.find(file);
    return it == g_open.end() ? 0 : it->second.position;
}

bool storage_file_truncate(File* file) {
    auto it = g_open.find(file);
    if(it == g_open.end() || !it->second.writable) return false;
    // The new size is the current position, so callers seek first and truncate after.
    g_state.files[it->second.path].resize(it->second.position);
    return true;
}

uint64_t storage_file_size(File* file) {
    auto it = g_open.find(file);
    return it == g_open.end() ? 0 : g_state.files[it->second.path].size();
}

bool storage_file_sync(File*) {
    return true;
}

bool storage_file_eof(File* file) {
    // A handle that is not open has position 0 and size 0, which counts as the end, so a loop that
    // reads until the end stops.
    return storage_file_tell(file) >= storage_file_size(file);
}

FS_Error storage_common_stat(Storage*, const char* path, FileInfo* fileinfo) {
    if(g_state.card_dead) return FSE_INTERNAL;
    FileInfo info = {};
    if(g_state.files.count(path)) {
        info.size = g_state.files[path].size();
    } else if(g_state.folders.count(path)) {
        info.flags = FSF_DIRECTORY;
    } else {
        return FSE_NOT_EXIST;
    }
    // The caller may pass null when only the existence matters. A folder reports the directory
    // flag and size 0.
    if(fileinfo) *fileinfo = info;
    return FSE_OK;
}

bool file_info_is_dir(const FileInfo* fileinfo) {
    return fileinfo->flags & FSF_DIRECTORY;
}

bool storage_file_exists(Storage*, const char* path) {
    return g_state.files.count(path) > 0;
}

FS_Error storage_common_remove(Storage*, const char* path) {
    std::string name = path;
    memory_storage::check_inside(name);
    if(g_state.card_dead) return FSE_INTERNAL;
    // Files are tried first; what follows deals with folders. Only successful removals are added
    // to the removed list, in the order they happen.
    if(g_state.files.erase(name)) {
        g_state.removed.push_back(name);
        return FSE_OK;
    }
    if(!g_state.folders.count(name)) return FSE_NOT_EXIST;
    // The slash keeps siblings apart: "/ext/ab" does not make "/ext/a" count as filled. A folder
    // with any file or folder below it is denied, so a tree has to be removed from the bottom up.
    std::string prefix = name + "/";
    for(const auto& file : g_state.files) {
        if(file.first.rfind(prefix, 0) == 0) return FSE_DENIED;
    }
    for(const auto& folder : g_state.folders) {
        if(folder.rfind(prefix, 0) == 0) return FSE_DENIED;
    }
    g_state.folders.erase(name);
    g_state.removed.push_back(name);
    return FSE_OK;
}

FS_Error storage_common_mkdir(Storage*, const char* path) {
    std::string name = path;
    memory_storage::check_inside(name);
    if(g_state.folders.count(name) || g_state.files.count(name)) return FSE_EXIST;
    // Makes one level only; a missing parent is an error and is not created.
    if(!g_state.folders.count(memory_storage::parent_of(name))) return FSE_NOT_EXIST;
    g_state.folders.insert(name);
    return FSE_OK;
}

// As a FAT volume resolves names: letter case, repeated slashes and trailing dots and spaces aside.
static std::string memory_storage_resolved(const char* path) {
    std::string resolved;
    std::string name;
    // Runs through the terminator as well, so the last component is finished like the others:
    // "/Ext//A. /b" becomes "/ext/a/b".
    for(const char* p = path;; p++) {
        if(*p == '/' || *p == '\\' || *p == '\0') {
            while(!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
            if(!name.empty()) resolved += "/" + name;
            name.clear();
            if(*p == '\0') return resolved;
        } else {
            name += (char)tolower((unsigned char)*p);
        }
    }
}

bool storage_common_equivalent_path(Storage*, const char* path1, const char* path2) {
    return memory_storage_resolved(path1) == memory_storage_resolved(path2);
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error error = storage_common_mkdir(storage, path);
    // An existing name counts as success, so repeated calls are harmless, but a missing parent
    // still fails.
    return error == FSE_OK || error == FSE_EXIST;
}

const char* storage_error_get_desc(FS_Error error_id) {
    static const char* const texts[] = {"OK", "filesystem not ready", "file/dir already exist", "file/dir not exist",
                                        "invalid parameter", "access denied", "invalid name/path", "internal error",
                                        "function not implemented", "file is already open"};
    // The texts are indexed by the error value, so their order must follow FS_Error. The cast
    // turns a negative value into a huge one, which falls to the default text as well.
    return (size_t)error_id < sizeof texts / sizeof texts[0] ? texts[error_id] : "unknown error";
}

void storage_get_next_filename(Storage*, const char*, const char* filename, const char*, MavoString* nextfilename,
                               uint8_t) {
    // Hands back the given name without looking whether it is taken.
    mavo_string_set_str(nextfilename, filename);
}

}  // extern "C"
