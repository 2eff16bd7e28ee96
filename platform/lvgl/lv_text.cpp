// Lines break at a line end, or before the word that would pass the width (inside a word when
// the word alone is too wide).

#include "platform/lvgl/lv_text.h"

#include <string.h>

#include "platform/lvgl/lv_font.h"

// The lead byte gives the number of continuation bytes, each of which adds six bits: 0xC3 0xA9 has
// one, so the result is (0x03 << 6) | 0x29 = 0xE9 and the index moves by 2.
uint32_t lv_text_utf8_next(const char* text, uint32_t* index) {
    const uint8_t* s = (const uint8_t*)text + *index;
    uint32_t c = s[0];
    uint32_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if(c >= 0x80 && c < 0xC0) extra = 0;
    uint32_t letter = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for(uint32_t i = 1; i <= extra; i++) {
        // The terminating zero fails this test as well, so a sequence cut short by the end of the
        // string is not read past it.
        if((s[i] & 0xC0) != 0x80) {
            (*index)++;
            return c;
        }
        letter = (letter << 6) | (s[i] & 0x3F);
    }
    *index += 1 + extra;
    return letter;
}

int32_t lv_text_get_width(const char* text, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    int32_t width = 0;
    uint32_t i = 0;
    bool any = false;
    while(i < length && text[i]) {
        uint32_t letter = lv_text_utf8_next(text, &i);
        // Line ends take no width, so a line can be measured with its line end included.
        if(letter == '\n' || letter == '\r') continue;
        uint32_t next_index = i;
        // The following character is decoded through a copy of the index, so it is looked at for
        // the pair but not consumed. At the end it is 0.
        uint32_t next = next_index < length && text[next_index] ? lv_text_utf8_next(text, &next_index) : 0;
        width += lv_font_get_glyph_width(font, letter, next) + letter_space;
        any = true;
    }
    // Each glyph added its spacing, but the last one has no neighbour: three glyphs of 10 with a
    // spacing of 2 sum to 36 and measure 34.
    return any ? width - letter_space : 0;
}

uint32_t lv_text_get_next_line(const char* text, uint32_t length, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, lv_text_flag_t flag) {
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    uint32_t i = 0, last_break = 0;
    int32_t width = 0;
    while(i < length && text[i]) {
        uint32_t start = i;
        uint32_t letter = lv_text_utf8_next(text, &i);
        // The index is already past the line end, so the returned count includes it and the next
        // line starts after it.
        if(letter == '\n') return i;
        if(letter == '\r') continue;
        uint32_t next_index = i;
        uint32_t next = next_index < length && text[next_index] ? lv_text_utf8_next(text, &next_index) : 0;
        int32_t glyph = lv_font_get_glyph_width(font, letter, next);
        // The first character is taken even when it is wider than max_width. Every line therefore
        // has at least one byte, which the loop in lv_text_get_size needs to come to an end.
        if(start > 0 && width + glyph > max_width) {
            // A space at the break is eaten by it.
            if(letter == ' ') return i;
            return last_break > 0 ? last_break : start;
        }
        width += glyph + letter_space;
        // Holds the index after the space, so the space stays on this line. With glyphs of 10, no
        // spacing and a width of 35, "ab cd" overflows at c and returns 3.
        if(letter == ' ') last_break = i;
    }
    return i;
}

void lv_text_get_size(lv_point_t* size, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    size->x = 0;
    size->y = 0;
    if(!text || !font) return;
    uint32_t length = (uint32_t)strlen(text);
    uint32_t start = 0;
    int32_t lines = 0;
    while(start < length) {
        uint32_t line = lv_text_get_next_line(text + start, length - start, font, letter_space, max_width, flag);
        int32_t width = lv_text_get_width(text + start, line, font, letter_space);
        if(width > size->x) size->x = width;
        lines++;
        start += line;
    }
    // A text that ends with a line end has an empty last line.
    if(length == 0 || text[length - 1] == '\n') lines++;
    // Spacing goes between lines only: three lines of 16 with a spacing of 4 give 48 + 8 = 56. An
    // empty text counts as one line.
    size->y = lines * font->line_height + (lines - 1) * line_space;
}
