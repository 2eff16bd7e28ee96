// Recreating an archive's folders and files below a destination folder.

#include <stdlib.h>
#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "lib/mavo/core/log.h"
#include "lib/toolbox/path.h"
#include "lib/toolbox/tar/tar_archive_i.h"

#define TAR_ARCHIVE_COPY_BUFFER_SIZE 16384
#define TAR_ARCHIVE_OPEN_TRIES 10
#define TAR_ARCHIVE_OPEN_RETRY_DELAY_MS 25

// The storage can be briefly busy with the file (a close still in flight): try again a few times.
static bool tar_archive_open_output(File* file, const char* path) {
    // Counts from 9 down to 0: ten attempts with nine pauses of 25 ms between them, so at most 225
    // ms of waiting before giving up.
    for(int tries_left = TAR_ARCHIVE_OPEN_TRIES - 1; tries_left >= 0; tries_left--) {
        if(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) return true;
        MAVO_LOG_W(TAR_ARCHIVE_TAG, "Failed to open '%s', reties: %d", path, tries_left);
        storage_file_close(file);
        if(tries_left > 0) mavo_delay_ms(TAR_ARCHIVE_OPEN_RETRY_DELAY_MS);
    }
    return false;
}

// Copies exactly the size given in the header, in pieces of up to 16384 bytes: 40000 bytes go as
// 16384, 16384 and 7232. An empty file skips the loop but is still created by the open. When a
// read or write fails, the part already written stays on the storage.
static bool tar_archive_extract_file(TarArchive* archive, const TarHeader* header, const char* path) {
    File* out = storage_file_alloc(archive->storage);
    bool ok = tar_archive_open_output(out, path);
    // Stays NULL when the output could not be opened; the loop is then skipped, and free accepts
    // NULL.
    uint8_t* buffer = ok ? (uint8_t*)malloc(TAR_ARCHIVE_COPY_BUFFER_SIZE) : NULL;
    for(uint64_t left = header->size; ok && left > 0;) {
        size_t piece = left < TAR_ARCHIVE_COPY_BUFFER_SIZE ? (size_t)left : TAR_ARCHIVE_COPY_BUFFER_SIZE;
        ok = tar_read_data(archive->tar, buffer, piece) == TarOk && storage_file_write(out, buffer, piece) == piece;
        left -= piece;
    }
    free(buffer);
    storage_file_free(out);
    return ok;
}

static bool tar_archive_unpack_file(
    TarArchive* archive, const TarHeader* header, const char* destination, TarArchiveNameConverter converter) {
    MAVO_LOG_D(TAR_ARCHIVE_TAG, "Extracting %u bytes to '%s'", (unsigned)header->size, header->name);
    MavoString* name = mavo_string_alloc_set_str(header->name);
    if(converter) converter(name);
    // Stays true for a skipped name, so one such entry does not end the whole extraction.
    bool ok = true;
    // Tested after the converter has run, because the converted name is the one joined to the
    // destination. A test on the header's name would miss a change that leads outside.
    if(path_is_contained(mavo_string_get_cstr(name))) {
        MavoString* path = mavo_string_alloc();
        path_concat(destination, mavo_string_get_cstr(name), path);
        ok = tar_archive_extract_file(archive, header, mavo_string_get_cstr(path));
        mavo_string_free(path);
    } else {
        MAVO_LOG_W(TAR_ARCHIVE_TAG, "unsafe path: skipping entry \"%s\"", mavo_string_get_cstr(name));
    }
    mavo_string_free(name);
    return ok;
}

static bool tar_archive_unpack_directory(TarArchive* archive, const TarHeader* header, const char* destination) {
    // This entry stands for the destination itself, so there is no folder to create.
    if(strcmp(header->name, "/") == 0) return true;
    MavoString* path = mavo_string_alloc();
    path_concat(destination, header->name, path);
    bool ok = storage_simply_mkdir(archive->storage, mavo_string_get_cstr(path));
    mavo_string_free(path);
    return ok;
}

// True to go on with the next entry.
static bool tar_archive_unpack_entry(
    TarArchive* archive, const TarHeader* header, const char* destination, TarArchiveNameConverter converter) {
    bool is_directory = header->type == TarEntryTypeDirectory;
    // The filter runs before the other tests and sees the name as stored in the archive, not the
    // converted one.
    if(archive->unpack_cb && !archive->unpack_cb(header->name, is_directory, archive->unpack_cb_context)) {
        MAVO_LOG_W(TAR_ARCHIVE_TAG, "filter: skipping entry \"%s\"", header->name);
        return true;
    }
    if(header->type == TarEntryTypeOther) {
        MAVO_LOG_W(TAR_ARCHIVE_TAG, "not extracting unsupported type \"%s\"", header->name);
        return true;
    }
    // Folder names do not pass through the converter, so they can be tested here; file names wait
    // until after conversion. "/" is let through, as the folder function accepts it without
    // creating anything.
    if(is_directory && strcmp(header->name, "/") != 0 && !path_is_contained(header->name)) {
        MAVO_LOG_W(TAR_ARCHIVE_TAG, "unsafe path: skipping entry \"%s\"", header->name);
        return true;
    }
    return is_directory ? tar_archive_unpack_directory(archive, header, destination) :
                          tar_archive_unpack_file(archive, header, destination, converter);
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    mavo_check(archive);
    mavo_check(destination);
    mavo_check(archive->tar, "Archive not open");
    MAVO_LOG_I(TAR_ARCHIVE_TAG, "Restoring '%s'", destination);

    TarHeader* header = (TarHeader*)malloc(sizeof(TarHeader));
    // Starts from the first header whatever was read before, so a survey of the same archive may
    // come first.
    tar_rewind(archive->tar);
    bool ok = false;
    for(;;) {
        TarError error = tar_read_header(archive->tar, header);
        if(error == TarErrorNullRecord) {
            // The only place that reports success: a read error or an archive without an end
            // record leaves the loop with false.
            ok = true;
            break;
        }
        if(error == TarErrorNameTooLong) {
            MAVO_LOG_W(TAR_ARCHIVE_TAG, "name too long: skipping entry \"%s\"", header->name);
        } else if(error != TarOk || !tar_archive_unpack_entry(archive, header, destination, converter)) {
            // A failed entry ends the extraction; files and folders made before it are left in
            // place.
            break;
        }
        // Needed after skipped entries too: their data has not been read, and the next header lies
        // behind it.
        tar_next(archive->tar);
    }
    free(header);
    return ok;
}
