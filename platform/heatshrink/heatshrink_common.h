#pragma once

#include <stddef.h>
#include <stdint.h>

// Window and lookahead are given as base-2 logarithms. The lookahead must be shorter than the
// window so the encoder always keeps a full window of history behind a full lookahead.
#define HEATSHRINK_WINDOW_SZ2_MIN 4
#define HEATSHRINK_WINDOW_SZ2_MAX 15
#define HEATSHRINK_LOOKAHEAD_SZ2_MIN 3

typedef enum {
    HeatshrinkSinkOk, // some input was taken (possibly less than offered)
    HeatshrinkSinkFull, // no room: poll first
} HeatshrinkSinkResult;

typedef enum {
    HeatshrinkPollEmpty, // everything available was produced: sink more input (or finish)
    HeatshrinkPollMore, // the output buffer is full: poll again
} HeatshrinkPollResult;

typedef enum {
    HeatshrinkFinishDone, // all output has been polled
    HeatshrinkFinishMore, // output is still pending: poll, then finish again
    HeatshrinkFinishTruncated, // the input ended inside an item (decoder only)
} HeatshrinkFinishResult;

bool heatshrink_parameters_valid(uint8_t window_sz2, uint8_t lookahead_sz2);
