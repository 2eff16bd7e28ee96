/*
 * Turns storage error codes into text and tests the directory flag of an entry.
 */
#include "applications/services/storage/filesystem_api_defines.h"

#include "lib/mavo/core/check.h"

static const char* const filesystem_api_error_texts[] = {
    "OK",
    "filesystem not ready",
    "file/dir already exist",
    "file/dir not exist",
    "invalid parameter",
    "access denied",
    "invalid name/path",
    "internal error",
    "function not implemented",
    "file is already open",
};

// The table is indexed by the code itself, so a new error needs its text at the same position;
// this stops the build when the counts differ.
static_assert(sizeof(filesystem_api_error_texts) / sizeof(filesystem_api_error_texts[0]) ==
              FSE_ALREADY_OPEN + 1);

const char* storage_error_get_desc(FS_Error error_id) {
    if(error_id >= sizeof(filesystem_api_error_texts) / sizeof(filesystem_api_error_texts[0])) {
        return "unknown error";
    }
    return filesystem_api_error_texts[error_id];
}

bool file_info_is_dir(const FileInfo* file_info) {
    mavo_check(file_info);
    return file_info->flags & FSF_DIRECTORY;
}
