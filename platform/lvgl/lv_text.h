#pragma once

// Text layout: UTF-8 decoding, line breaking at a width and measuring.

#include <stdint.h>

#include "platform/lvgl/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_TEXT_FLAG_NONE = 0,
    LV_TEXT_FLAG_EXPAND = 1,  // no wrapping at the width
} lv_text_flag_t;

// Decodes the character at text[*index] and moves the index past it; a broken sequence reads
// as one byte.
uint32_t lv_text_utf8_next(const char* text, uint32_t* index);

// Bytes of the line that starts at `text` and fits max_width (LV_COORD_MAX: only line ends
// break), the line end included.
uint32_t lv_text_get_next_line(const char* text, uint32_t length, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, lv_text_flag_t flag);
int32_t lv_text_get_width(const char* text, uint32_t length, const lv_font_t* font, int32_t letter_space);
void lv_text_get_size(lv_point_t* size, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);

#ifdef __cplusplus
}
#endif
