/*
 * Manages the archive object: a file handle made at allocation, and a tar reader that exists once
 * an open has succeeded. Opening looks up the access flags for the mode, opens the file and leaves
 * tar_archive_attach_io to choose plain or compressed reading. The survey needs that reader, while
 * the callback can be set before or after opening.
 */
#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "lib/toolbox/tar/tar_archive_i.h"

TarArchive* tar_archive_alloc(Storage* storage) {
    mavo_check(storage);
    // Zeroed memory makes the reader, the callback and the decoder start as NULL, which the later
    // checks rely on.
    TarArchive* archive = (TarArchive*)calloc(1, sizeof(TarArchive));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    mavo_check(archive);
    // The reader's operations use the file handle and this record, so it is released before both.
    if(archive->tar) tar_free(archive->tar);
    storage_file_free(archive->stream);
    free(archive);
}

typedef struct {
    TarOpenMode mode;
    FS_AccessMode access;
    FS_OpenMode open;
} TarArchiveOpenMode;

static const TarArchiveOpenMode tar_archive_open_modes[] = {
    {TarOpenModeRead, FSAM_READ, FSOM_OPEN_EXISTING},
    {TarOpenModeWrite, FSAM_WRITE, FSOM_CREATE_ALWAYS},
    {TarOpenModeReadHeatshrink, FSAM_READ, FSOM_OPEN_EXISTING},
};

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    mavo_check(archive);
    mavo_check(path);
    // The reader lives until tar_archive_free, so one object opens one archive successfully; after
    // a failed open it can try again.
    mavo_check(archive->tar == NULL, "Archive already open");
    const TarArchiveOpenMode* open_mode = NULL;
    for(const TarArchiveOpenMode& candidate : tar_archive_open_modes) {
        if(candidate.mode == mode) open_mode = &candidate;
    }
    if(!open_mode) return false;
    if(!storage_file_open(archive->stream, path, open_mode->access, open_mode->open)) {
        storage_file_close(archive->stream);
        return false;
    }
    // Has to be set before the call below, which picks the operations by it.
    archive->mode = mode;
    return tar_archive_attach_io(archive);
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    mavo_check(archive);
    // NULL removes the filter, and unpacking then considers every entry.
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

bool tar_archive_survey(TarArchive* archive, uint32_t allocation_unit, TarSurvey* survey) {
    mavo_check(archive);
    mavo_check(archive->tar, "Archive not open");
    return tar_survey_walk(archive->tar, allocation_unit, survey);
}

bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total) {
    mavo_check(archive);
    if(archive->mode == TarOpenModeWrite) return false;
    if(processed) *processed = (int32_t)storage_file_tell(archive->stream);
    if(total) *total = (int32_t)storage_file_size(archive->stream);
    return true;
}
