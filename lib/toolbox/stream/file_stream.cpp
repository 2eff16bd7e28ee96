/*
 * Maps the stream operations onto a storage file, which itself holds the position, so the stream
 * keeps no state of its own about it. Reading, writing and asking for the position go straight
 * through, while seeking adds limits. Deleting and inserting in the middle has no storage
 * counterpart: the new content is assembled in a scratch file and copied back over the original.
 * That needs a stream opened for both reading and writing.
 */
#include "lib/toolbox/stream/file_stream.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "lib/toolbox/stream/stream_i.h"

#define FILE_STREAM_SCRATCH_DIR STORAGE_EXT_PATH_PREFIX
#define FILE_STREAM_SCRATCH_NAME ".scratch"
#define FILE_STREAM_SCRATCH_EXTENSION ".pad"
#define FILE_STREAM_SCRATCH_NAME_MAX 255

typedef struct {
    // First member, so that a Stream pointer and a FileStream pointer can be cast into each other.
    Stream stream_base;
    // Borrowed, not released with the stream; it is kept for creating scratch files later and so
    // must outlive the stream.
    Storage* storage;
    File* file;
} FileStream;

// The address of this table marks a stream as a file stream; the cast below checks it before
// trusting the layout.
extern const StreamVTable file_stream_vtable;

static FileStream* file_stream_cast(Stream* stream) {
    mavo_check(stream && stream->vtable == &file_stream_vtable);
    return (FileStream*)stream;
}

Stream* file_stream_alloc(Storage* storage) {
    FileStream* stream = (FileStream*)malloc(sizeof(FileStream));
    stream->stream_base.vtable = &file_stream_vtable;
    stream->storage = storage;
    stream->file = storage_file_alloc(storage);
    return &stream->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_file_open(file_stream_cast(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(file_stream_cast(stream)->file);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(file_stream_cast(stream)->file);
}

static void file_stream_free(Stream* stream) {
    FileStream* file_stream = file_stream_cast(stream);
    storage_file_free(file_stream->file);
    free(file_stream);
}

static bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream_cast(stream)->file);
}

static void file_stream_clean(Stream* stream) {
    File* file = file_stream_cast(stream)->file;
    // Truncation cuts at the current position, so the file has to be at its start to become empty.
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

// A file stream never extends its file by seeking: targets are clamped to [0, size].
static bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream_cast(stream)->file;
    // Signed 64-bit arithmetic lets a negative offset produce a target below zero, where an
    // unsigned one would wrap to a huge position.
    int64_t size = (int64_t)storage_file_size(file);
    int64_t target = -1;
    switch(offset_type) {
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromEnd:
        target = size + offset;
        break;
    case StreamOffsetFromCurrent:
        target = (int64_t)storage_file_tell(file) + offset;
        break;
    }
    // False does not mean the position is unchanged: for a file of 100 bytes, -120 from the end
    // moves to 0. An unknown offset type ends up here as well.
    if(target < 0 || offset_type > StreamOffsetFromEnd) {
        storage_file_seek(file, 0, true);
        return false;
    }
    // The end itself is a valid target, as appending needs it. In a file of 100 bytes a target of
    // 150 moves to 100 and answers false.
    if(target > size) {
        storage_file_seek(file, (uint32_t)size, true);
        return false;
    }
    return storage_file_seek(file, (uint32_t)target, true);
}

static size_t file_stream_tell(Stream* stream) {
    return (size_t)storage_file_tell(file_stream_cast(stream)->file);
}

static size_t file_stream_size(Stream* stream) {
    return (size_t)storage_file_size(file_stream_cast(stream)->file);
}

static size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream_cast(stream)->file, data, size);
}

static size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream_cast(stream)->file, data, size);
}

// Rebuilds the file through a scratch file on the main volume, so memory stays constant whatever
// the file's size.
static bool file_stream_rebuild(Stream* stream, Stream* scratch, size_t delete_size, StreamWriteCB write_callback,
                                const void* context) {
    size_t position = stream_tell(stream);
    size_t size = stream_size(stream);
    // Limited to what follows the position, which also keeps rest from wrapping below zero: with 4
    // bytes left, a request to delete 10 deletes 4 and rest is 0.
    size_t deleted = size - position < delete_size ? size - position : delete_size;
    size_t rest = size - position - deleted;

    if(!stream_rewind(stream)) return false;
    // Builds head, inserted data and rest in the scratch file. For "ABCDEF" at position 2,
    // deleting 3 and inserting "xy", these are "AB", "xy" and "F".
    if(stream_copy(stream, scratch, position) != position) return false;
    // A null callback makes this a plain deletion.
    if(write_callback && !write_callback(scratch, context)) return false;
    // Taken right after the insertion, 4 in the example, so that the caller ends up just behind
    // the inserted data.
    size_t new_position = stream_tell(scratch);
    // Copying the head left the stream at its old position, from which the deleted bytes are
    // skipped.
    if(!stream_seek(stream, (int32_t)deleted, StreamOffsetFromCurrent)) return false;
    if(stream_copy(stream, scratch, rest) != rest) return false;

    // Up to here the original has only been read, so a failure above leaves its content intact;
    // the copy below overwrites it in place.
    if(!stream_rewind(scratch) || !stream_rewind(stream)) return false;
    size_t new_size = stream_size(scratch);
    if(stream_copy(scratch, stream, new_size) != new_size) return false;
    // The copy has stopped at the new end. If the content shrank, old bytes still follow, such as
    // the sixth one when "ABCDEF" becomes "ABxyF", and are cut off here.
    if(!storage_file_truncate(file_stream_cast(stream)->file)) return false;
    return stream_seek(stream, (int32_t)new_position, StreamOffsetFromStart);
}

static bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                                          const void* context) {
    Storage* storage = file_stream_cast(stream)->storage;
    MavoString* name = mavo_string_alloc();
    // The name comes back without folder and extension, which are added when the full path is
    // built.
    storage_get_next_filename(storage, FILE_STREAM_SCRATCH_DIR, FILE_STREAM_SCRATCH_NAME,
                              FILE_STREAM_SCRATCH_EXTENSION, name, FILE_STREAM_SCRATCH_NAME_MAX);
    MavoString* path = mavo_string_alloc_printf(FILE_STREAM_SCRATCH_DIR "/%s" FILE_STREAM_SCRATCH_EXTENSION,
                                                mavo_string_get_cstr(name));
    Stream* scratch = file_stream_alloc(storage);
    // Creating only a new file keeps an existing one of the same name from being overwritten, and
    // the rebuild runs only if that worked.
    bool result = file_stream_open(scratch, mavo_string_get_cstr(path), FSAM_READ_WRITE, FSOM_CREATE_NEW) &&
                  file_stream_rebuild(stream, scratch, delete_size, write_callback, context);
    // The scratch stream is released first, so that its file handle is gone when the file is
    // removed; the path is still needed for that and is freed afterwards.
    stream_free(scratch);
    storage_common_remove(storage, mavo_string_get_cstr(path));
    mavo_string_free(path);
    mavo_string_free(name);
    return result;
}

const StreamVTable file_stream_vtable = {
    .free = file_stream_free,
    .eof = file_stream_eof,
    .clean = file_stream_clean,
    .seek = file_stream_seek,
    .tell = file_stream_tell,
    .size = file_stream_size,
    .write = file_stream_write,
    .read = file_stream_read,
    .delete_and_insert = file_stream_delete_and_insert,
};
