/*
 * Forwards the basic stream operations to the functions in the stream's own table, and builds
 * rewinding, character search, line reading and copying on top of them. The helpers hold no state
 * between calls: what links them is the stream's position. Search and line reading fetch blocks of
 * up to 32 bytes, usually read past the byte they want, and then seek back to it, so they need a
 * stream that can seek.
 */
#include "lib/toolbox/stream/stream.h"

#include <stdlib.h>
#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/toolbox/stream/stream_i.h"

#define STREAM_SCAN_BLOCK 32U
#define STREAM_COPY_CHUNK 512U

static const StreamVTable* stream_vtable(Stream* stream) {
    // The forwarding functions all come through here, so the null check stands in this one place.
    mavo_check(stream);
    return stream->vtable;
}

void stream_free(Stream* stream) {
    stream_vtable(stream)->free(stream);
}

void stream_clean(Stream* stream) {
    stream_vtable(stream)->clean(stream);
}

bool stream_eof(Stream* stream) {
    return stream_vtable(stream)->eof(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return stream_vtable(stream)->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return stream_vtable(stream)->tell(stream);
}

size_t stream_size(Stream* stream) {
    return stream_vtable(stream)->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return stream_vtable(stream)->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    return stream_vtable(stream)->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                              const void* context) {
    return stream_vtable(stream)->delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

static bool stream_seek_to_char_forward(Stream* stream, char c) {
    // Steps over the character at the position, so repeating a search moves on to the next match
    // instead of finding the same one again.
    if(!stream_seek(stream, 1, StreamOffsetFromCurrent)) return false;
    for(;;) {
        uint8_t block[STREAM_SCAN_BLOCK] = {};
        size_t count = stream_read(stream, block, sizeof(block));
        for(size_t i = 0; i < count; i++) {
            if(block[i] == (uint8_t)c) {
                // The read left the position `count` bytes after the block's start, so the way
                // back is negative: a match at index 5 of 32 bytes seeks by -27.
                return stream_seek(stream, (int32_t)i - (int32_t)count, StreamOffsetFromCurrent);
            }
        }
        // A short block means the data has ended. After a full one the position already stands at
        // the next block.
        if(count < sizeof(block)) return false;
    }
}

// Reads blocks that end where the previous one began, the first ending just before the position.
// From position 40 it scans bytes 8 to 39, then 0 to 7.
static bool stream_seek_to_char_backward(Stream* stream, char c) {
    size_t anchor = stream_tell(stream);
    while(anchor > 0) {
        size_t count = anchor < STREAM_SCAN_BLOCK ? anchor : STREAM_SCAN_BLOCK;
        size_t start = anchor - count;
        uint8_t block[STREAM_SCAN_BLOCK] = {};
        // A file that stops reading ends the search; the caller restores the position.
        if(!stream_seek(stream, (int32_t)start, StreamOffsetFromStart)) return false;
        size_t read = stream_read(stream, block, count);
        // Runs from the block's end so the nearest match wins. Testing before the decrement keeps
        // the unsigned index from wrapping, also when nothing was read.
        for(size_t i = read; i-- > 0;) {
            if(block[i] == (uint8_t)c) {
                return stream_seek(stream, (int32_t)(start + i), StreamOffsetFromStart);
            }
        }
        if(count < STREAM_SCAN_BLOCK) break;
        anchor = start;
    }
    return false;
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    size_t anchor = stream_tell(stream);
    bool found = false;
    if(direction == StreamDirectionForward) {
        found = stream_seek_to_char_forward(stream, c);
    } else if(direction == StreamDirectionBackward) {
        found = stream_seek_to_char_backward(stream, c);
    }
    // Both searches move the position while reading, so a failed one has to put it back. A
    // direction that is neither value also ends here.
    if(!found) stream_seek(stream, (int32_t)anchor, StreamOffsetFromStart);
    return found;
}

bool stream_read_line(Stream* stream, MavoString* line) {
    mavo_string_left(line, 0);
    uint8_t block[STREAM_SCAN_BLOCK];
    for(;;) {
        size_t count = stream_read(stream, block, sizeof(block));
        if(count == 0) break;
        for(size_t i = 0; i < count; i++) {
            if(block[i] == '\r') continue;
            // Bytes read beyond the line feed are handed back: with 32 read and the line feed at
            // index 9, the seek is 10 - 32 = -22.
            if(block[i] == '\n') {
                // Leave the position just after the line feed.
                if(stream_seek(stream, (int32_t)(i + 1) - (int32_t)count, StreamOffsetFromCurrent)) {
                    mavo_string_push_back(line, '\n');
                }
                // A blank line still counts as read, because its line feed has made the string
                // non-empty.
                return !mavo_string_empty(line);
            }
            mavo_string_push_back(line, (char)block[i]);
        }
    }
    // The data ended without a line feed: a last line with text in it is still returned.
    return !mavo_string_empty(line);
}

size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    uint8_t* buffer = (uint8_t*)malloc(STREAM_COPY_CHUNK);
    size_t copied = 0;
    while(copied < size) {
        // Only the last chunk can be smaller: 1200 bytes go as 512, 512 and 176.
        size_t chunk = size - copied < STREAM_COPY_CHUNK ? size - copied : STREAM_COPY_CHUNK;
        // A short read or write ends the copy without counting that chunk, so the streams'
        // positions can lie beyond the number of bytes returned.
        if(stream_read(stream_from, buffer, chunk) < chunk) break;
        if(stream_write(stream_to, buffer, chunk) < chunk) break;
        copied += chunk;
    }
    free(buffer);
    return copied;
}
