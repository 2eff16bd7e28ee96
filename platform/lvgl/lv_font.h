#pragma once

// Bitmap fonts: a font answers a glyph's metrics for a character (with kerning against the next
// one) and its bitmap; what it lacks its fallback may have. The compiled-table format keeps 1-bit
// glyphs packed row after row, each glyph from a byte boundary.

#include <stdbool.h>
#include <stdint.h>

#include "platform/lvgl/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const lv_font_t* resolved_font;  // the font (or fallback) that has the glyph
    uint16_t adv_w;                  // advance in pixels, kerning included
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;  // bottom of the box above the base line
    uint8_t bpp;
    uint32_t gid;
} lv_font_glyph_dsc_t;

struct _lv_font_t {
    bool (*get_glyph_dsc)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
    const uint8_t* (*get_glyph_bitmap)(const lv_font_glyph_dsc_t* dsc);
    int32_t line_height;
    int32_t base_line;  // from the bottom of the line up to the base line
    uint8_t subpx;
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc;
    const lv_font_t* fallback;
    void* user_data;
};

bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
const uint8_t* lv_font_get_glyph_bitmap(const lv_font_glyph_dsc_t* dsc);
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);

typedef struct {
    uint32_t bitmap_index;
    uint8_t adv_w;
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

// A contiguous range, or with `unicode_list` the listed offsets from range_start.
typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list;
    uint16_t list_length;
} lv_font_fmt_txt_cmap_t;

// Sorted pairs of glyph ids, left then right, with their adjustment in pixels.
typedef struct {
    const uint16_t* glyph_ids;
    const int8_t* values;
    uint32_t pair_cnt;
} lv_font_fmt_txt_kern_pair_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc;
    const lv_font_fmt_txt_cmap_t* cmaps;
    const lv_font_fmt_txt_kern_pair_t* kern_dsc;
    uint16_t cmap_num;
    uint8_t bpp;
} lv_font_fmt_txt_dsc_t;

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter,
                                   uint32_t letter_next);
const uint8_t* lv_font_get_bitmap_fmt_txt(const lv_font_glyph_dsc_t* dsc);

#ifdef __cplusplus
}
#endif
