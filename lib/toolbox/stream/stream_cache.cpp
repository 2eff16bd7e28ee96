/*
 * Holds up to 1024 bytes of a stream in memory, with one cursor shared by reading and writing. A
 * fill replaces the content and puts the cursor at the start; reads, writes and seeks then move it
 * within the content, and a flush writes everything held, wherever the cursor stands. The cache
 * remembers neither its stream nor whether its content was written out, so the caller must flush
 * new data before a fill or a drop discards it.
 */
#include "lib/toolbox/stream/stream_cache.h"

#include <stdlib.h>
#include <string.h>

#include "lib/mavo/core/check.h"

struct StreamCache {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size;
    size_t position;
};

static StreamCache* stream_cache_valid(StreamCache* cache) {
    mavo_check(cache);
    // The rule every operation relies on: the subtractions below cannot wrap while the cursor
    // stays within the data and the data within the buffer.
    mavo_check(cache->position <= cache->data_size && cache->data_size <= STREAM_CACHE_SIZE);
    return cache;
}

StreamCache* stream_cache_alloc(void) {
    return (StreamCache*)malloc(sizeof(StreamCache));
}

void stream_cache_free(StreamCache* cache) {
    free(stream_cache_valid(cache));
}

void stream_cache_drop(StreamCache* cache) {
    stream_cache_valid(cache);
    cache->data_size = 0;
    cache->position = 0;
}

bool stream_cache_at_end(StreamCache* cache) {
    return stream_cache_valid(cache)->position == cache->data_size;
}

size_t stream_cache_size(StreamCache* cache) {
    return stream_cache_valid(cache)->data_size;
}

size_t stream_cache_pos(StreamCache* cache) {
    return stream_cache_valid(cache)->position;
}

size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    stream_cache_valid(cache);
    cache->data_size = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    cache->position = 0;
    return cache->data_size;
}

bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    stream_cache_valid(cache);
    bool result = stream_write(stream, cache->data, cache->data_size) == cache->data_size;
    // The cache is emptied after a short write too, so a flush that failed cannot be repeated from
    // here.
    stream_cache_drop(cache);
    return result;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    stream_cache_valid(cache);
    size_t available = cache->data_size - cache->position;
    if(size > available) size = available;
    memcpy(data, cache->data + cache->position, size);
    cache->position += size;
    return size;
}

size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    stream_cache_valid(cache);
    size_t room = STREAM_CACHE_SIZE - cache->position;
    if(size > room) size = room;
    memcpy(cache->data + cache->position, data, size);
    cache->position += size;
    // Overwriting inside the content leaves its size alone. With 100 bytes held and the cursor at
    // 40, writing 30 keeps the size at 100, while writing 90 raises it to 130.
    if(cache->position > cache->data_size) cache->data_size = cache->position;
    return size;
}

int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    stream_cache_valid(cache);
    // The move is cut to what the content allows: with 100 bytes held and the cursor at 30, an
    // offset of 90 becomes 70 and -50 becomes -30.
    int32_t ahead = (int32_t)(cache->data_size - cache->position);
    int32_t behind = -(int32_t)cache->position;
    if(offset > ahead) offset = ahead;
    if(offset < behind) offset = behind;
    cache->position = (size_t)((int32_t)cache->position + offset);
    return offset;
}
