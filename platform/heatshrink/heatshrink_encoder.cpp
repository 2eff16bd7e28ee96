#include "platform/heatshrink/heatshrink_encoder.h"

#include <stdlib.h>
#include <string.h>

// The buffer holds one window of history followed by up to one window of input. Matches are
// found through hash chains over the first two bytes: a match shorter than two bytes never pays.
// Chain links are absolute stream positions (0 means none), kept in a ring of two windows, so
// shifting the buffer leaves them valid.
struct HeatshrinkEncoder {
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    uint8_t hash_sz2;
    bool finishing;
    uint32_t buffer_base; // absolute position of buffer[0]
    uint32_t data_end; // buffer index past the last input byte
    uint32_t scan; // buffer index of the next byte to encode
    uint32_t indexed; // buffer index of the next position to enter into the chains
    uint64_t bit_buffer; // pending output bits are the low bits_held bits
    uint8_t bits_held;
    uint8_t* buffer;
    uint32_t* chain_heads;
    uint32_t* chain_links;
};

HeatshrinkEncoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(!heatshrink_parameters_valid(window_sz2, lookahead_sz2)) return NULL;
    uint8_t hash_sz2 = window_sz2 + 1;
    size_t buffer_size = (size_t)2 << window_sz2;
    size_t heads_size = ((size_t)1 << hash_sz2) * sizeof(uint32_t);
    size_t links_size = buffer_size * sizeof(uint32_t);
    HeatshrinkEncoder* encoder =
        (HeatshrinkEncoder*)calloc(1, sizeof(HeatshrinkEncoder) + heads_size + links_size + buffer_size);
    encoder->window_sz2 = window_sz2;
    encoder->lookahead_sz2 = lookahead_sz2;
    encoder->hash_sz2 = hash_sz2;
    encoder->chain_heads = (uint32_t*)(encoder + 1);
    encoder->chain_links = (uint32_t*)((uint8_t*)encoder->chain_heads + heads_size);
    encoder->buffer = (uint8_t*)encoder->chain_links + links_size;
    // Position 0 stands for "no link", so the zeroed history starts at 1.
    encoder->buffer_base = 1;
    encoder->data_end = 1u << window_sz2;
    encoder->scan = encoder->data_end;
    return encoder;
}

void heatshrink_encoder_free(HeatshrinkEncoder* encoder) {
    free(encoder);
}

HeatshrinkSinkResult heatshrink_encoder_sink(HeatshrinkEncoder* encoder, const uint8_t* data, size_t size, size_t* sunk) {
    size_t room = ((size_t)2 << encoder->window_sz2) - encoder->data_end;
    if(room == 0) {
        *sunk = 0;
        return HeatshrinkSinkFull;
    }
    size_t count = size < room ? size : room;
    memcpy(encoder->buffer + encoder->data_end, data, count);
    encoder->data_end += (uint32_t)count;
    *sunk = count;
    return HeatshrinkSinkOk;
}

static uint32_t encoder_hash(const HeatshrinkEncoder* encoder, uint32_t index) {
    uint32_t pair = ((uint32_t)encoder->buffer[index] << 8) | encoder->buffer[index + 1];
    return (pair * 2654435761u) >> (32 - encoder->hash_sz2);
}

// Enters every position before `end` into the chains; each needs the byte after it.
static void encoder_index_until(HeatshrinkEncoder* encoder, uint32_t end) {
    uint32_t ring_mask = (2u << encoder->window_sz2) - 1;
    for(; encoder->indexed < end; encoder->indexed++) {
        uint32_t hash = encoder_hash(encoder, encoder->indexed);
        uint32_t position = encoder->buffer_base + encoder->indexed;
        encoder->chain_links[position & ring_mask] = encoder->chain_heads[hash];
        encoder->chain_heads[hash] = position;
    }
}

static uint32_t encoder_match_length(const uint8_t* candidate, const uint8_t* needle, uint32_t limit) {
    uint32_t length = 0;
    while(length < limit && candidate[length] == needle[length]) length++;
    return length;
}

// Longest match for the bytes at `scan` within the window, nearest first so ties keep the nearest.
static uint32_t encoder_find_match(HeatshrinkEncoder* encoder, uint32_t limit, uint32_t* offset) {
    uint32_t ring_mask = (2u << encoder->window_sz2) - 1;
    uint32_t here = encoder->buffer_base + encoder->scan;
    uint32_t oldest = here - (1u << encoder->window_sz2);
    const uint8_t* needle = encoder->buffer + encoder->scan;
    uint32_t best = 0;
    if(limit < 2) return 0;
    for(uint32_t candidate = encoder->chain_heads[encoder_hash(encoder, encoder->scan)];
        candidate != 0 && candidate >= oldest;
        candidate = encoder->chain_links[candidate & ring_mask]) {
        const uint8_t* start = encoder->buffer + (candidate - encoder->buffer_base);
        if(start[best] != needle[best]) continue;
        uint32_t length = encoder_match_length(start, needle, limit);
        if(length > best) {
            best = length;
            *offset = here - candidate;
            if(best == limit) break;
        }
    }
    return best;
}

static void encoder_put_bits(HeatshrinkEncoder* encoder, uint32_t value, uint8_t count) {
    encoder->bit_buffer = (encoder->bit_buffer << count) | value;
    encoder->bits_held += count;
}

static void encoder_encode_item(HeatshrinkEncoder* encoder) {
    uint32_t lookahead = 1u << encoder->lookahead_sz2;
    uint32_t remaining = encoder->data_end - encoder->scan;
    uint32_t limit = remaining < lookahead ? remaining : lookahead;
    uint32_t break_even = (1u + encoder->window_sz2 + encoder->lookahead_sz2) / 8;
    uint32_t offset = 0;
    encoder_index_until(encoder, encoder->scan);
    uint32_t length = encoder_find_match(encoder, limit, &offset);
    if(length > break_even) {
        encoder_put_bits(encoder, 0, 1);
        encoder_put_bits(encoder, offset - 1, encoder->window_sz2);
        encoder_put_bits(encoder, length - 1, encoder->lookahead_sz2);
        encoder->scan += length;
    } else {
        encoder_put_bits(encoder, 0x100u | encoder->buffer[encoder->scan], 9);
        encoder->scan++;
    }
}

// Drops everything older than one window before `scan` to make room for input.
static void encoder_shift(HeatshrinkEncoder* encoder) {
    uint32_t window_size = 1u << encoder->window_sz2;
    uint32_t drop = encoder->scan - window_size;
    memmove(encoder->buffer, encoder->buffer + drop, encoder->data_end - drop);
    encoder->buffer_base += drop;
    encoder->data_end -= drop;
    encoder->scan -= drop;
    encoder->indexed -= drop;
}

HeatshrinkPollResult heatshrink_encoder_poll(HeatshrinkEncoder* encoder, uint8_t* out, size_t size, size_t* produced) {
    *produced = 0;
    uint32_t lookahead = 1u << encoder->lookahead_sz2;
    uint32_t buffer_size = 2u << encoder->window_sz2;
    for(;;) {
        while(encoder->bits_held >= 8) {
            if(*produced == size) return HeatshrinkPollMore;
            encoder->bits_held -= 8;
            out[(*produced)++] = (uint8_t)(encoder->bit_buffer >> encoder->bits_held);
        }
        uint32_t remaining = encoder->data_end - encoder->scan;
        // Without the end in sight, only a position with a full lookahead can be encoded.
        if(remaining > 0 && (encoder->finishing || remaining >= lookahead)) {
            encoder_encode_item(encoder);
        } else if(encoder->data_end == buffer_size && encoder->scan > (buffer_size >> 1)) {
            encoder_shift(encoder);
        } else if(encoder->finishing && encoder->bits_held > 0) {
            encoder_put_bits(encoder, 0, (uint8_t)(8 - encoder->bits_held));
        } else {
            return HeatshrinkPollEmpty;
        }
    }
}

HeatshrinkFinishResult heatshrink_encoder_finish(HeatshrinkEncoder* encoder) {
    encoder->finishing = true;
    bool drained = encoder->scan == encoder->data_end && encoder->bits_held == 0;
    return drained ? HeatshrinkFinishDone : HeatshrinkFinishMore;
}
