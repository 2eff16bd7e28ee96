/*
 * Turns a compressed bit stream back into bytes in resumable steps. Sunk bytes wait in the input
 * buffer until poll pulls them into a bit accumulator and cuts out one field at a time, with the
 * state deciding what the field means and which comes next. Each byte produced goes both to the
 * caller and into the circular window that later back-references read. All progress lives in the
 * struct, so poll can stop between fields or in mid-copy and carry on in the next call.
 */
#include "platform/heatshrink/heatshrink_decoder.h"

#include <stdlib.h>
#include <string.h>

// Each item is a tag bit, then either a literal byte or a back-reference of (offset - 1) in
// window_sz2 bits and (count - 1) in lookahead_sz2 bits, most significant bit first.
typedef enum {
    // Tag has to stay 0, because calloc leaves a new decoder in this state; the order also has to
    // match the width table in decoder_field_width.
    DecoderStateTag,
    DecoderStateLiteral,
    DecoderStateOffset,
    DecoderStateCount,
    DecoderStateCopy,
} DecoderState;

struct HeatshrinkDecoder {
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    DecoderState state;
    uint32_t bit_buffer; // unread bits are the low bits_held bits
    uint8_t bits_held;
    // Bits taken by the fields of the item being read and whether any was non-zero: the final
    // padding is fewer than 8 zero bits, so that is all an input may end with.
    uint8_t item_bits;
    bool item_nonzero;
    uint16_t copy_offset;
    uint16_t copy_remaining;
    uint32_t window_head; // bytes produced so far, modulo the window size
    size_t input_size;
    size_t input_length;
    size_t input_index;
    uint8_t* input;
    uint8_t* window;
};

HeatshrinkDecoder* heatshrink_decoder_alloc(size_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(!heatshrink_parameters_valid(window_sz2, lookahead_sz2) || input_buffer_size == 0) return NULL;
    size_t window_size = (size_t)1 << window_sz2;
    // One zeroed block holds the struct, then the input buffer, then the window, so a single free
    // releases all three.
    HeatshrinkDecoder* decoder =
        (HeatshrinkDecoder*)calloc(1, sizeof(HeatshrinkDecoder) + input_buffer_size + window_size);
    decoder->window_sz2 = window_sz2;
    decoder->lookahead_sz2 = lookahead_sz2;
    decoder->input_size = input_buffer_size;
    decoder->input = (uint8_t*)(decoder + 1);
    decoder->window = decoder->input + input_buffer_size;
    return decoder;
}

void heatshrink_decoder_free(HeatshrinkDecoder* decoder) {
    free(decoder);
}

void heatshrink_decoder_reset(HeatshrinkDecoder* decoder) {
    decoder->state = DecoderStateTag;
    decoder->bit_buffer = 0;
    decoder->bits_held = 0;
    decoder->item_bits = 0;
    decoder->item_nonzero = false;
    decoder->copy_offset = 0;
    decoder->copy_remaining = 0;
    decoder->window_head = 0;
    decoder->input_length = 0;
    decoder->input_index = 0;
    // A back-reference reaching before the first output byte reads these zeros.
    memset(decoder->window, 0, (size_t)1 << decoder->window_sz2);
}

HeatshrinkSinkResult heatshrink_decoder_sink(HeatshrinkDecoder* decoder, const uint8_t* data, size_t size, size_t* sunk) {
    // Sliding the unread bytes to the front makes room count all the space poll has freed: with 16
    // bytes filled and 10 read, 6 move down.
    if(decoder->input_index > 0) {
        size_t left = decoder->input_length - decoder->input_index;
        memmove(decoder->input, decoder->input + decoder->input_index, left);
        decoder->input_length = left;
        decoder->input_index = 0;
    }
    size_t room = decoder->input_size - decoder->input_length;
    if(room == 0) {
        *sunk = 0;
        return HeatshrinkSinkFull;
    }
    size_t count = size < room ? size : room;
    memcpy(decoder->input + decoder->input_length, data, count);
    decoder->input_length += count;
    *sunk = count;
    return HeatshrinkSinkOk;
}

static uint8_t decoder_field_width(const HeatshrinkDecoder* decoder) {
    // Indexed by DecoderState.
    const uint8_t widths[] = {1, 8, decoder->window_sz2, decoder->lookahead_sz2, 0};
    return widths[decoder->state];
}

// Takes the next field of `width` bits; false (and nothing consumed) if the input runs out first.
static bool decoder_take_bits(HeatshrinkDecoder* decoder, uint8_t width, uint16_t* value) {
    // Fields are at most 15 bits wide, so a refill starts with at most 14 bits held and ends with
    // at most 22, which fits the 32-bit buffer. Bytes loaded before the input runs out stay held
    // for the next try.
    while(decoder->bits_held < width) {
        if(decoder->input_index == decoder->input_length) return false;
        decoder->bit_buffer = (decoder->bit_buffer << 8) | decoder->input[decoder->input_index++];
        decoder->bits_held += 8;
    }
    decoder->bits_held -= width;
    *value = (uint16_t)((decoder->bit_buffer >> decoder->bits_held) & ((1u << width) - 1));
    decoder->item_bits += width;
    decoder->item_nonzero |= *value != 0;
    return true;
}

static void decoder_emit(HeatshrinkDecoder* decoder, uint8_t byte, uint8_t* out, size_t* produced) {
    decoder->window[decoder->window_head] = byte;
    decoder->window_head = (decoder->window_head + 1) & (((uint32_t)1 << decoder->window_sz2) - 1);
    out[(*produced)++] = byte;
}

HeatshrinkPollResult heatshrink_decoder_poll(HeatshrinkDecoder* decoder, uint8_t* out, size_t size, size_t* produced) {
    *produced = 0;
    uint32_t window_mask = ((uint32_t)1 << decoder->window_sz2) - 1;
    for(;;) {
        if(decoder->state == DecoderStateCopy) {
            while(decoder->copy_remaining > 0 && *produced < size) {
                // The subtraction may wrap below zero and the mask brings it back: with window_sz2
                // 8, head 2 and offset 5 give index 253. Going byte by byte lets a copy overlap
                // its own output, so offset 1 repeats the last byte.
                uint8_t byte = decoder->window[(decoder->window_head - decoder->copy_offset) & window_mask];
                decoder_emit(decoder, byte, out, produced);
                decoder->copy_remaining--;
            }
            if(decoder->copy_remaining > 0) return HeatshrinkPollMore;
            decoder->state = DecoderStateTag;
        }
        // Has to precede the full-buffer return below, or finish would count the bits of a
        // completed item as an unfinished one.
        if(decoder->state == DecoderStateTag) {
            decoder->item_bits = 0;
            decoder->item_nonzero = false;
        }
        // Checked before a field is read, so a literal has room. An output filled exactly reports
        // More even if no item is left.
        if(*produced == size) return HeatshrinkPollMore;

        uint16_t value;
        if(!decoder_take_bits(decoder, decoder_field_width(decoder), &value)) return HeatshrinkPollEmpty;
        switch(decoder->state) {
        case DecoderStateTag:
            decoder->state = value ? DecoderStateLiteral : DecoderStateOffset;
            break;
        case DecoderStateLiteral:
            decoder_emit(decoder, (uint8_t)value, out, produced);
            decoder->state = DecoderStateTag;
            break;
        case DecoderStateOffset:
            decoder->copy_offset = (uint16_t)(value + 1);
            decoder->state = DecoderStateCount;
            break;
        case DecoderStateCount:
            decoder->copy_remaining = (uint16_t)(value + 1);
            decoder->state = DecoderStateCopy;
            break;
        case DecoderStateCopy:
            break;
        }
    }
}

HeatshrinkFinishResult heatshrink_decoder_finish(HeatshrinkDecoder* decoder) {
    if(decoder->state == DecoderStateCopy || decoder->input_index < decoder->input_length) {
        return HeatshrinkFinishMore;
    }
    uint32_t unread = decoder->bit_buffer & ((1u << decoder->bits_held) - 1);
    // Padding can look like the start of a back-reference: with window_sz2 8 and seven zero bits,
    // the tag takes one and six stay held, 1 + 6 = 7, so the result is Done. The smallest
    // back-reference is 1 + 4 + 3 = 8 bits, so padding cannot complete one.
    bool only_padding =
        !decoder->item_nonzero && unread == 0 && decoder->item_bits + decoder->bits_held < 8;
    return only_padding ? HeatshrinkFinishDone : HeatshrinkFinishTruncated;
}
