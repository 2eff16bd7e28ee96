#pragma once

// A byte stream with a table of operations, and the helpers built on those operations.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lib/mavo/core/mavo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

// Writes the data to insert into `stream` at its current position.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

void stream_free(Stream* stream);
// Empties the stream.
void stream_clean(Stream* stream);
bool stream_eof(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
// Deletes delete_size bytes at the position and inserts what write_callback writes (may be
// NULL); the position ends after the inserted data.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                              const void* context);

bool stream_rewind(Stream* stream);
// Moves to the nearest `c` after (forward) or before (backward) the position, never to the
// character at the position itself; the position stays unchanged when there is none.
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);
// The next line with its line feed (carriage returns dropped); false when nothing was read.
bool stream_read_line(Stream* stream, MavoString* line);
// Copies in 512-byte chunks; only complete chunks (or the whole size) count.
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);

#ifdef __cplusplus
}
#endif
