/*
 * Builds the byte stream for the LED driver chips. Two tables are prepared first: one turns 8-bit
 * colours into 16-bit grey values, the other gives the frame pixel for each place in the stream.
 * The frame encoder walks the index table, looks up three grey values per pixel and closes each
 * transfer with a latch command. Words set the data bits and commands add LE bits on top, so a
 * command has to follow the words it ends.
 */
#include "applications/services/front_display/front_display_link.h"

#include <math.h>
#include <string.h>

#include "applications/services/front_display/front_display.h"

// A nibble spread over the even (SDI) bits of a link byte.
static const uint8_t link_nibble_bits[16] = {
    0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55,
};

void front_display_link_build_gamma(uint16_t* gamma_lut, uint8_t brightness) {
    uint32_t percent = brightness > 100u ? 100u : brightness;
    uint32_t scale = percent * 65535u / 100u;
    for(uint32_t i = 0; i < 256u; i++) {
        // The exponent is about 2.86, which darkens middle values: at 100 percent 255 gives 65535
        // but 128 only about 9100. Input 0 gives 0 at any brightness.
        gamma_lut[i] = (uint16_t)((float)scale * powf((float)i / 255.0f, 1.0f / 0.35f));
    }
}

void front_display_link_build_index(uint16_t* index_lut) {
    for(uint32_t slot = 0; slot < FRONT_DISPLAY_PIXEL_SLOTS; slot++) {
        uint32_t transfer = slot / FRONT_DISPLAY_CHIPS;
        uint32_t chip = slot % FRONT_DISPLAY_CHIPS;
        uint32_t column_in_chip = transfer / 16u;
        uint32_t scan = transfer % 16u;
        // Scans 0 to 7 cover rows 15 down to 8, and scans 8 to 15 cover rows 0 to 7.
        uint32_t row = scan < 8u ? 15u - scan : scan - 8u;
        // The first pixel of a transfer belongs to the rightmost 24 columns. Slot 0 is row 15,
        // column 48, so index 15 * 72 + 48 = 1128; slots 1 and 2 are columns 24 and 0 of that row.
        uint32_t column = 24u * (2u - chip) + column_in_chip;
        index_lut[slot] = (uint16_t)(row * FRONT_DISPLAY_WIDTH + column);
    }
}

void front_display_link_put_word(uint8_t* out, uint16_t value) {
    // Nibble 0xA becomes 0x44, the pairs 01 00 01 00. The assignment overwrites the whole byte and
    // would erase LE bits set earlier.
    out[0] = link_nibble_bits[(value >> 12) & 0xFu];
    out[1] = link_nibble_bits[(value >> 8) & 0xFu];
    out[2] = link_nibble_bits[(value >> 4) & 0xFu];
    out[3] = link_nibble_bits[value & 0xFu];
}

void front_display_link_set_command(uint8_t* end, uint32_t cycles) {
    // Cycle c back from the end: byte -(c / 4), LE bit 1, 3, 5, 7.
    for(uint32_t c = 0; c < cycles; c++) {
        // Three cycles set 0x02, 0x08 and 0x20, together 0x2A. Fourteen fill three bytes with 0xAA
        // and put 0x0A into the fourth, so the command still fits in one word.
        end[-(int32_t)(c / 4u)] |= (uint8_t)(0x02u << (2u * (c % 4u)));
    }
}

void front_display_link_encode_register(uint8_t* out, LedDriverCommand command, uint16_t first, uint16_t second,
                                        uint16_t third) {
    memset(out, 0, FRONT_DISPLAY_REGISTER_WRITE_SIZE);
    front_display_link_put_word(out, 0);
    // The preactive command gets a zero word of its own ahead of the data: 4 bytes plus 3 chips *
    // 12 bytes makes 40.
    front_display_link_set_command(out + FRONT_DISPLAY_WORD_BYTES - 1u, LedDriverCmdPreactive);
    uint8_t* word = out + FRONT_DISPLAY_WORD_BYTES;
    for(uint32_t chip = 0; chip < FRONT_DISPLAY_CHIPS; chip++) {
        front_display_link_put_word(word, third);
        front_display_link_put_word(word + 4, second);
        front_display_link_put_word(word + 8, first);
        word += 12;
    }
    // LE rises during the last chip's final word; the OR keeps that word's data bits.
    front_display_link_set_command(out + FRONT_DISPLAY_REGISTER_WRITE_SIZE - 1u, (uint32_t)command);
}

void front_display_link_encode_frame(uint8_t* out, const uint8_t* frame, const uint16_t* gamma_lut,
                                     const uint16_t* index_lut) {
    const uint16_t* slot = index_lut;
    for(uint32_t transfer = 0; transfer < FRONT_DISPLAY_TRANSFERS; transfer++) {
        uint8_t* chip_words = out;
        for(uint32_t chip = 0; chip < FRONT_DISPLAY_CHIPS; chip++) {
            // The table advances once per chip, 384 * 3 = 1152 times in all, once for each of the
            // 72 * 16 pixels.
            const uint8_t* pixel = frame + 3u * *slot++;
            // A shortcut for black with the same result as the lookup, since gamma_lut[0] is 0.
            if(pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0) {
                memset(chip_words, 0, 12);
            } else {
                front_display_link_put_word(chip_words, gamma_lut[pixel[0]]);
                front_display_link_put_word(chip_words + 4, gamma_lut[pixel[1]]);
                front_display_link_put_word(chip_words + 8, gamma_lut[pixel[2]]);
            }
            chip_words += 12;
        }
        front_display_link_set_command(out + FRONT_DISPLAY_TRANSFER_BYTES - 1u, LedDriverCmdDataLatch);
        out += FRONT_DISPLAY_TRANSFER_BYTES;
    }
}
