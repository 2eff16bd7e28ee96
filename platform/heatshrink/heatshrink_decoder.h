#pragma once

#include "platform/heatshrink/heatshrink_common.h"

// Streaming LZSS decoder with fixed memory: an input buffer and a window of 2^window_sz2 bytes.
// Feed compressed bytes with sink, drain output with poll until it reports Empty, and call finish
// once the input has ended.
typedef struct HeatshrinkDecoder HeatshrinkDecoder;

// Returns null if the parameters are out of range (they usually come from a stream header).
HeatshrinkDecoder* heatshrink_decoder_alloc(size_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_decoder_free(HeatshrinkDecoder* decoder);

// Back to the state right after allocation: empty input, zeroed window.
void heatshrink_decoder_reset(HeatshrinkDecoder* decoder);

HeatshrinkSinkResult heatshrink_decoder_sink(HeatshrinkDecoder* decoder, const uint8_t* data, size_t size, size_t* sunk);
HeatshrinkPollResult heatshrink_decoder_poll(HeatshrinkDecoder* decoder, uint8_t* out, size_t size, size_t* produced);
HeatshrinkFinishResult heatshrink_decoder_finish(HeatshrinkDecoder* decoder);
