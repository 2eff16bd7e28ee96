#pragma once

// Streaming decompression of data pulled through a read callback.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
} CompressType;

typedef struct {
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

// Fills `buffer` with up to `size` compressed bytes; 0 when the input is exhausted, negative on
// an error.
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

// Null when the configuration's parameters are out of range (they come from a stream header).
CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);

// True only if exactly `size` decompressed bytes were produced.
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
// Forward only, to a position in the decompressed data.
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
size_t compress_stream_decoder_tell(const CompressStreamDecoder* decoder);
// Back to the start of the decompressed data; the caller rewinds the compressed source.
void compress_stream_decoder_rewind(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
