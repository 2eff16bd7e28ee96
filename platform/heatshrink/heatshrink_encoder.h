#pragma once

#include "platform/heatshrink/heatshrink_common.h"

// Streaming LZSS encoder with fixed memory (18 times the window size), for streams of up to 4 GiB
// (chain links are 32-bit stream positions). Sink input, poll output until Empty, and after the
// last input call finish and poll until it reports Done.
//
// At each position it takes the longest match within the window (the nearest one on ties; the
// history before the first byte counts as zeros) and emits it only if it is longer than
// (1 + window_sz2 + lookahead_sz2) / 8 bytes, otherwise a literal.
typedef struct HeatshrinkEncoder HeatshrinkEncoder;

// Returns null if the parameters are out of range.
HeatshrinkEncoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_encoder_free(HeatshrinkEncoder* encoder);

HeatshrinkSinkResult heatshrink_encoder_sink(HeatshrinkEncoder* encoder, const uint8_t* data, size_t size, size_t* sunk);
HeatshrinkPollResult heatshrink_encoder_poll(HeatshrinkEncoder* encoder, uint8_t* out, size_t size, size_t* produced);
// Marks the end of the input; no sink may follow.
HeatshrinkFinishResult heatshrink_encoder_finish(HeatshrinkEncoder* encoder);
