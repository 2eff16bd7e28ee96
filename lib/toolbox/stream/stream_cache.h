#pragma once

// A 1024-byte window of a stream with a cursor: data read ahead, or written and not yet flushed.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lib/toolbox/stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STREAM_CACHE_SIZE 1024U

typedef struct StreamCache StreamCache;

StreamCache* stream_cache_alloc(void);
void stream_cache_free(StreamCache* cache);
void stream_cache_drop(StreamCache* cache);
bool stream_cache_at_end(StreamCache* cache);
size_t stream_cache_size(StreamCache* cache);
size_t stream_cache_pos(StreamCache* cache);
// Replaces the content with up to 1024 bytes read from the stream; answers the count.
size_t stream_cache_fill(StreamCache* cache, Stream* stream);
// Writes the content to the stream and empties the cache; true when all of it was written.
bool stream_cache_flush(StreamCache* cache, Stream* stream);
size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size);
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size);
// Moves the cursor within the content; answers the distance moved.
int32_t stream_cache_seek(StreamCache* cache, int32_t offset);

#ifdef __cplusplus
}
#endif
