/*
 * Decompresses a heatshrink stream that is pulled through a read callback. A read polls the
 * decoder for output and, when it runs dry, feeds it from a small buffer that the callback tops
 * up. Seeking is built on reading, so it only goes forward; going back takes a rewind first.
 */
#include "lib/toolbox/compress.h"

#include <stdlib.h>
#include <string.h>

#include "lib/mavo/core/check.h"
#include "platform/heatshrink/heatshrink_decoder.h"

#define COMPRESS_SEEK_SCRATCH_SIZE 512

struct CompressStreamDecoder {
    HeatshrinkDecoder* decoder;
    size_t stream_position; // decompressed bytes delivered so far
    size_t decode_buffer_size;
    size_t decode_buffer_position; // compressed bytes waiting in the buffer
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
    // Set when the callback returns 0; it isn't called again until a rewind.
    bool input_exhausted;
};

CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context) {
    mavo_check(type == CompressTypeHeatshrink);
    mavo_check(config);
    mavo_check(read_cb);
    const CompressConfigHeatshrink* hs_config = (const CompressConfigHeatshrink*)config;
    // With an empty buffer no compressed byte could ever reach the decoder.
    mavo_check(hs_config->input_buffer_sz > 0);

    HeatshrinkDecoder* hs_decoder =
        heatshrink_decoder_alloc(hs_config->input_buffer_sz, hs_config->window_sz2, hs_config->lookahead_sz2);
    if(!hs_decoder) return NULL;

    CompressStreamDecoder* decoder = (CompressStreamDecoder*)calloc(1, sizeof(CompressStreamDecoder));
    decoder->decoder = hs_decoder;
    decoder->decode_buffer_size = hs_config->input_buffer_sz;
    decoder->decode_buffer = (uint8_t*)malloc(decoder->decode_buffer_size);
    decoder->read_cb = read_cb;
    decoder->read_context = read_context;
    return decoder;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    mavo_check(decoder);
    heatshrink_decoder_free(decoder->decoder);
    free(decoder->decode_buffer);
    free(decoder);
}

// Tops up the compressed buffer and hands what the decoder takes to it. False when neither
// step moved anything, or the source failed.
static bool compress_stream_decoder_feed(CompressStreamDecoder* decoder) {
    size_t topped_up = 0;
    if(!decoder->input_exhausted && decoder->decode_buffer_position < decoder->decode_buffer_size) {
        int32_t read = decoder->read_cb(
            decoder->read_context, decoder->decode_buffer + decoder->decode_buffer_position,
            decoder->decode_buffer_size - decoder->decode_buffer_position);
        // A negative count is a source error, which ends the read at once.
        if(read < 0) return false;
        if(read == 0) decoder->input_exhausted = true;
        topped_up = (size_t)read;
        decoder->decode_buffer_position += topped_up;
    }

    size_t sunk = 0;
    if(decoder->decode_buffer_position > 0) {
        heatshrink_decoder_sink(decoder->decoder, decoder->decode_buffer, decoder->decode_buffer_position, &sunk);
        decoder->decode_buffer_position -= sunk;
        // The decoder may take only part of the buffer. If it takes 300 of 512 bytes, the other
        // 212 move to the front, where the next top-up appends to them.
        memmove(decoder->decode_buffer, decoder->decode_buffer + sunk, decoder->decode_buffer_position);
    }
    return topped_up > 0 || sunk > 0;
}

// Returns true only when all of size was delivered. After a false, the bytes that did arrive are
// in out and already counted in the position.
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    mavo_check(decoder);
    mavo_check(out || size == 0);
    size_t produced_total = 0;
    while(produced_total < size) {
        size_t produced = 0;
        HeatshrinkPollResult poll =
            heatshrink_decoder_poll(decoder->decoder, out + produced_total, size - produced_total, &produced);
        produced_total += produced;
        decoder->stream_position += produced;
        // Output may still be waiting in the decoder, so new input is fed only after a poll that
        // gave nothing and promised no more.
        if(poll == HeatshrinkPollMore || produced > 0) continue;
        if(!compress_stream_decoder_feed(decoder)) break;
    }
    return produced_total == size;
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    mavo_check(decoder);
    mavo_check(position >= decoder->stream_position, "Backward seek in a compressed stream");
    // Skipped data has to be decoded anyway and is thrown away here: from 0 to 1300 takes steps of
    // 512, 512 and 276.
    uint8_t* scratch = (uint8_t*)malloc(COMPRESS_SEEK_SCRATCH_SIZE);
    bool ok = true;
    while(ok && decoder->stream_position < position) {
        size_t step = position - decoder->stream_position;
        if(step > COMPRESS_SEEK_SCRATCH_SIZE) step = COMPRESS_SEEK_SCRATCH_SIZE;
        ok = compress_stream_decoder_read(decoder, scratch, step);
    }
    free(scratch);
    return ok;
}

size_t compress_stream_decoder_tell(const CompressStreamDecoder* decoder) {
    mavo_check(decoder);
    return decoder->stream_position;
}

// Resets only the decoder's side. The callback's source isn't touched, so the caller must move it
// back to the start of the compressed data before the next read.
void compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    mavo_check(decoder);
    heatshrink_decoder_reset(decoder->decoder);
    decoder->stream_position = 0;
    decoder->decode_buffer_position = 0;
    decoder->input_exhausted = false;
}
