/*
 * Puts a cache between stream calls and a file stream, with one cache serving either read-ahead
 * data or pending writes, never both at once. sync_pending tells which, and with it how the file
 * position relates to the position the caller sees. Reads fill the cache and writes collect in it
 * until it is full. Whatever works on the file stream directly, such as a longer seek, a close or
 * a delete and insert, first settles the cache so that both positions agree.
 */
#include "lib/toolbox/stream/buffered_file_stream.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "lib/toolbox/stream/file_stream.h"
#include "lib/toolbox/stream/stream_cache.h"
#include "lib/toolbox/stream/stream_i.h"

// With sync_pending false the cache holds data read ahead and the file position is at the end of
// the cached data; with sync_pending true the cache holds written data not yet in the file and
// the file position is where the cached data begins.
typedef struct {
    // Must stay the first member: the Stream pointer handed to callers is cast back to the whole
    // structure.
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    bool sync_pending;
} BufferedFileStream;

// Declared ahead of its definition because the cast below identifies a buffered stream by the
// address of this table.
extern const StreamVTable buffered_file_stream_vtable;

static BufferedFileStream* buffered_file_stream_cast(Stream* stream) {
    mavo_check(stream && stream->vtable == &buffered_file_stream_vtable);
    return (BufferedFileStream*)stream;
}

Stream* buffered_file_stream_alloc(Storage* storage) {
    BufferedFileStream* stream = (BufferedFileStream*)malloc(sizeof(BufferedFileStream));
    stream->stream_base.vtable = &buffered_file_stream_vtable;
    stream->file_stream = file_stream_alloc(storage);
    stream->cache = stream_cache_alloc();
    return &stream->stream_base;
}

bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                               FS_OpenMode open_mode) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    // Cached data of a previously opened file is discarded here, not written, so a sync or close
    // has to come before opening again.
    stream_cache_drop(buffered->cache);
    buffered->sync_pending = false;
    return file_stream_open(buffered->file_stream, path, access_mode, open_mode);
}

FS_Error buffered_file_stream_get_error(Stream* stream) {
    return file_stream_get_error(buffered_file_stream_cast(stream)->file_stream);
}

// Writes the pending data and brings the file position to the logical position.
static bool buffered_file_stream_flush(BufferedFileStream* stream) {
    // Bytes cached beyond the logical position, left there by a seek back within the cache. With
    // the file at 100, 50 bytes cached and the logical position 30 into them, the flush takes the
    // file to 150 and the 20 tail bytes bring it back to 130.
    size_t tail = stream_cache_size(stream->cache) - stream_cache_pos(stream->cache);
    bool result = stream_cache_flush(stream->cache, stream->file_stream);
    if(result && tail > 0) result = stream_seek(stream->file_stream, -(int32_t)tail, StreamOffsetFromCurrent);
    stream->sync_pending = false;
    return result;
}

// Gives back the data read ahead: the file position returns to the logical position.
static bool buffered_file_stream_unread(BufferedFileStream* stream) {
    bool result = true;
    // The file stands at the end of the cached data, so the unconsumed part is the distance to go
    // back: after 100 bytes used of 1024 cached, the file moves back by 924.
    size_t ahead = stream_cache_size(stream->cache) - stream_cache_pos(stream->cache);
    if(ahead > 0) result = stream_seek(stream->file_stream, -(int32_t)ahead, StreamOffsetFromCurrent);
    // The cache has to be emptied with the move, since its data no longer ends at the file
    // position.
    stream_cache_drop(stream->cache);
    return result;
}

// Either way the file position ends up at the logical one, which callers rely on before they use
// the file stream directly.
static bool buffered_file_stream_settle(BufferedFileStream* stream) {
    return stream->sync_pending ? buffered_file_stream_flush(stream) : buffered_file_stream_unread(stream);
}

bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    if(!buffered_file_stream_settle(buffered)) return false;
    return file_stream_close(buffered->file_stream);
}

bool buffered_file_stream_sync(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    // Data read ahead needs no writing and stays cached, so a sync between reads costs nothing.
    return buffered->sync_pending ? buffered_file_stream_flush(buffered) : true;
}

static void buffered_file_stream_free(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    // Has to run while the file stream and the cache still exist. Its result is not passed on, so
    // a caller who must know whether the last data reached the file calls close or sync
    // beforehand.
    buffered_file_stream_sync(stream);
    stream_free(buffered->file_stream);
    stream_cache_free(buffered->cache);
    free(buffered);
}

static bool buffered_file_stream_eof(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    if(!stream_cache_at_end(buffered->cache)) return false;
    // Without pending data the file stands right behind the cached bytes, so once these are used
    // up its own answer holds.
    if(!buffered->sync_pending) return stream_eof(buffered->file_stream);
    size_t file_position = stream_tell(buffered->file_stream);
    // Pending data may reach past the present end of the file: at position 100 with 50 bytes
    // cached, the end is reached for a file of 140 bytes as well as for one of 150.
    return file_position + stream_cache_size(buffered->cache) >= stream_size(buffered->file_stream);
}

static void buffered_file_stream_clean(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    // Pending data belongs to the content being erased, so it is dropped and not written first.
    buffered->sync_pending = false;
    stream_cache_drop(buffered->cache);
    stream_clean(buffered->file_stream);
}

static bool buffered_file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    if(offset_type == StreamOffsetFromCurrent) {
        // The cache takes as much of the move as it can and only the remainder goes to the file.
        // At 1000 of 1024 cached bytes, a move by 100 uses 24 in the cache and leaves 76 for the
        // file. A move that fits entirely causes no storage request.
        offset -= stream_cache_seek(buffered->cache, offset);
        if(offset == 0) return true;
    }
    // Settling brings the file position to the logical position; a move from the current
    // position then continues from there.
    if(!buffered_file_stream_settle(buffered)) return false;
    return stream_seek(buffered->file_stream, offset, offset_type);
}

static size_t buffered_file_stream_tell(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    size_t file_position = stream_tell(buffered->file_stream);
    size_t position = stream_cache_pos(buffered->cache);
    if(buffered->sync_pending) return file_position + position;
    // Read-ahead has already carried the file past the logical position: with the file at 1024,
    // 1024 bytes cached and 100 of them used, the answer is 100.
    return file_position - stream_cache_size(buffered->cache) + position;
}

static size_t buffered_file_stream_size(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    size_t size = stream_size(buffered->file_stream);
    if(buffered->sync_pending) {
        size_t file_position = stream_tell(buffered->file_stream);
        size_t cached = stream_cache_size(buffered->cache);
        // Counts pending data that will extend the file: size 140, position 100 and 50 cached
        // bytes give 150. Data that only overwrites existing bytes leaves the size as it is.
        if(size - file_position < cached) size = file_position + cached;
    }
    return size;
}

static size_t buffered_file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    size_t delivered = stream_cache_read(buffered->cache, data, size);
    while(delivered < size) {
        // Pending data must be written before the cache is refilled. By now the cache has been
        // read to its end, so the flush leaves the file where the next data starts.
        if(buffered->sync_pending && !buffered_file_stream_flush(buffered)) break;
        // Nothing more to fetch ends the read with a short count, which is how the caller notices
        // the end of the file.
        if(stream_cache_fill(buffered->cache, buffered->file_stream) == 0) break;
        delivered += stream_cache_read(buffered->cache, data + delivered, size - delivered);
    }
    return delivered;
}

static size_t buffered_file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    // Data read ahead must leave the cache before new data enters it, and the file must step back
    // to the logical position, or the write would land behind the bytes already fetched.
    if(!buffered->sync_pending && !buffered_file_stream_unread(buffered)) return 0;
    size_t taken = 0;
    while(taken < size) {
        // Set on each pass, because flushing a full cache clears it. A write of 100 bytes at cache
        // position 1000 takes 24, flushes, then keeps 76 pending.
        buffered->sync_pending = true;
        taken += stream_cache_write(buffered->cache, data + taken, size - taken);
        // The position is at the very end of the cache here, so there is no tail to step back over
        // and the cache can be flushed directly.
        if(stream_cache_pos(buffered->cache) == STREAM_CACHE_SIZE) {
            buffered->sync_pending = false;
            if(!stream_cache_flush(buffered->cache, buffered->file_stream)) break;
        }
    }
    return taken;
}

static bool buffered_file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                                                   const void* context) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    // The file stream deletes and inserts at its own position, which must therefore be the logical
    // one, and no cached bytes may outlive the change of content.
    if(!buffered_file_stream_settle(buffered)) return false;
    return stream_delete_and_insert(buffered->file_stream, delete_size, write_callback, context);
}

const StreamVTable buffered_file_stream_vtable = {
    .free = buffered_file_stream_free,
    .eof = buffered_file_stream_eof,
    .clean = buffered_file_stream_clean,
    .seek = buffered_file_stream_seek,
    .tell = buffered_file_stream_tell,
    .size = buffered_file_stream_size,
    .write = buffered_file_stream_write,
    .read = buffered_file_stream_read,
    .delete_and_insert = buffered_file_stream_delete_and_insert,
};
