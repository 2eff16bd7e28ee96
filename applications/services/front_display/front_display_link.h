#pragma once

// The LED drivers' two-line link as the OCTOSPI sends it: every byte is four DCLK cycles, bit
// pairs from the top, the odd bit of a pair on LE and the even bit on SDI. A 16-bit word is four
// bytes, most significant nibble first. A command is the number of cycles with LE high at the end
// of a word.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

#define FRONT_DISPLAY_CHIPS 3u
#define FRONT_DISPLAY_WORD_BYTES 4u
// One transfer: a pixel (three words) for each chip, closed by a data latch.
#define FRONT_DISPLAY_TRANSFER_BYTES (FRONT_DISPLAY_CHIPS * 3u * FRONT_DISPLAY_WORD_BYTES)
#define FRONT_DISPLAY_TRANSFERS 384u
#define FRONT_DISPLAY_PIXEL_SLOTS (FRONT_DISPLAY_TRANSFERS * FRONT_DISPLAY_CHIPS)
#define FRONT_DISPLAY_ENCODED_SIZE (FRONT_DISPLAY_TRANSFERS * FRONT_DISPLAY_TRANSFER_BYTES)
#define FRONT_DISPLAY_REGISTER_WRITE_SIZE 40u
// The VSYNC command alone: LE high for the first three cycles of one byte.
#define FRONT_DISPLAY_LINK_VSYNC_BYTE 0xA8u

// The 16-bit grey scale for each 8-bit colour value at `brightness` percent (above 100 acts as 100).
void front_display_link_build_gamma(uint16_t* gamma_lut, uint8_t brightness);
// The frame pixel of every pixel slot of the stream.
void front_display_link_build_index(uint16_t* index_lut);
// Four link bytes carrying `value`, LE low.
void front_display_link_put_word(uint8_t* out, uint16_t value);
// LE high for the last `cycles` cycles ending at the end of `end` (reaching back into earlier bytes).
void front_display_link_set_command(uint8_t* end, uint32_t cycles);
// A register write for all three chips into `out` (40 bytes).
void front_display_link_encode_register(uint8_t* out, LedDriverCommand command, uint16_t first, uint16_t second,
                                        uint16_t third);
// A whole frame (3 bytes a pixel: blue, green, red) into `out` (13824 bytes).
void front_display_link_encode_frame(uint8_t* out, const uint8_t* frame, const uint16_t* gamma_lut,
                                     const uint16_t* index_lut);

#ifdef __cplusplus
}
#endif
