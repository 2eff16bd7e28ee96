// lv_font_ark_numerals_regular_10: 13 glyphs, 1 bit a pixel, line height 7, base line 0.
// Generated from X11 misc-fixed bitmap fonts (public domain, Debian package xfonts-base) by
//   fontgen --name lv_font_ark_numerals_regular_10 --line-height 7 --base-line 0 --source /usr/share/fonts/X11/misc/5x7.pcf.gz:0x30-0x3A,0x68,0x6D -o lib/lvgl_addons/fonts/lv_font_ark_numerals_regular_10.cpp
// Do not edit; run tools/fontgen/make_fonts.sh instead.

#include "platform/lvgl/lv_font.h"

namespace {

const uint8_t glyph_bitmap[] = {
    0x56, 0xDA, 0x80, 0x59, 0x25, 0xC0, 0x69, 0x12, 0x4F, 0xF1, 0x61, 0x96, 0x26, 0xAF, 0x22, 0xF8,
    0xE1, 0x96, 0x68, 0xE9, 0x96, 0xF1, 0x22, 0x44, 0x69, 0x69, 0x96, 0x69, 0x97, 0x16, 0xF3, 0xC0,
    0x88, 0xE9, 0x99, 0xAF, 0x99,
};

const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {
    {0, 0, 0, 0, 0, 0},
    {0, 5, 3, 6, 1, 0},  // U+0030
    {3, 5, 3, 6, 1, 0},  // U+0031
    {6, 5, 4, 6, 0, 0},  // U+0032
    {9, 5, 4, 6, 0, 0},  // U+0033
    {12, 5, 4, 6, 0, 0},  // U+0034
    {15, 5, 4, 6, 0, 0},  // U+0035
    {18, 5, 4, 6, 0, 0},  // U+0036
    {21, 5, 4, 6, 0, 0},  // U+0037
    {24, 5, 4, 6, 0, 0},  // U+0038
    {27, 5, 4, 6, 0, 0},  // U+0039
    {30, 5, 2, 5, 1, 0},  // U+003A
    {32, 5, 4, 6, 0, 0},  // U+0068
    {35, 5, 4, 4, 0, 0},  // U+006D
};

const lv_font_fmt_txt_cmap_t cmaps[] = {
    {0x0030, 11, 1, nullptr, 0},
    {0x0068, 1, 12, nullptr, 0},
    {0x006D, 1, 13, nullptr, 0},
};

const lv_font_fmt_txt_dsc_t font_dsc = {glyph_bitmap, glyph_dsc, cmaps, nullptr, 3, 1};

}  // namespace

extern "C" const lv_font_t lv_font_ark_numerals_regular_10 = {
    lv_font_get_glyph_dsc_fmt_txt,
    lv_font_get_bitmap_fmt_txt,
    7,
    0,
    0,
    -1,
    1,
    &font_dsc,
    nullptr,
    nullptr,
};
