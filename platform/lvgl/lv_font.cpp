// Glyph look-up in compiled font tables, kerning pairs and the fallback chain.

#include "platform/lvgl/lv_font.h"

namespace {

uint32_t glyph_id(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter) {
    for(uint16_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t* cmap = &fdsc->cmaps[i];
        if(letter < cmap->range_start) continue;
        uint32_t offset = letter - cmap->range_start;
        if(offset >= cmap->range_length) continue;
        if(!cmap->unicode_list) return cmap->glyph_id_start + offset;
        for(uint16_t k = 0; k < cmap->list_length; k++) {
            if(cmap->unicode_list[k] == offset) return cmap->glyph_id_start + k;
        }
    }
    return 0;  // glyph 0 is the empty one
}

int8_t kerning(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t left, uint32_t right) {
    const lv_font_fmt_txt_kern_pair_t* pairs = fdsc->kern_dsc;
    if(!pairs || left == 0 || right == 0) return 0;
    uint32_t key = (left << 16) | right;
    uint32_t low = 0, high = pairs->pair_cnt;
    while(low < high) {
        uint32_t mid = (low + high) / 2;
        uint32_t mid_key = ((uint32_t)pairs->glyph_ids[2 * mid] << 16) | pairs->glyph_ids[2 * mid + 1];
        if(mid_key == key) return pairs->values[mid];
        if(mid_key < key) low = mid + 1;
        else high = mid;
    }
    return 0;
}

}  // namespace

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter,
                                   uint32_t letter_next) {
    const lv_font_fmt_txt_dsc_t* fdsc = (const lv_font_fmt_txt_dsc_t*)font->dsc;
    uint32_t gid = glyph_id(fdsc, letter);
    if(gid == 0) return false;
    const lv_font_fmt_txt_glyph_dsc_t* glyph = &fdsc->glyph_dsc[gid];
    int32_t advance = glyph->adv_w;
    if(letter_next) advance += kerning(fdsc, gid, glyph_id(fdsc, letter_next));
    dsc->resolved_font = font;
    dsc->adv_w = (uint16_t)(advance < 0 ? 0 : advance);
    dsc->box_w = glyph->box_w;
    dsc->box_h = glyph->box_h;
    dsc->ofs_x = glyph->ofs_x;
    dsc->ofs_y = glyph->ofs_y;
    dsc->bpp = fdsc->bpp;
    dsc->gid = gid;
    return true;
}

const uint8_t* lv_font_get_bitmap_fmt_txt(const lv_font_glyph_dsc_t* dsc) {
    const lv_font_fmt_txt_dsc_t* fdsc = (const lv_font_fmt_txt_dsc_t*)dsc->resolved_font->dsc;
    return &fdsc->glyph_bitmap[fdsc->glyph_dsc[dsc->gid].bitmap_index];
}

bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next) {
    for(const lv_font_t* f = font; f; f = f->fallback) {
        if(f->get_glyph_dsc && f->get_glyph_dsc(f, dsc, letter, letter_next)) return true;
    }
    *dsc = lv_font_glyph_dsc_t{};
    return false;
}

const uint8_t* lv_font_get_glyph_bitmap(const lv_font_glyph_dsc_t* dsc) {
    if(!dsc->resolved_font || !dsc->resolved_font->get_glyph_bitmap) return nullptr;
    return dsc->resolved_font->get_glyph_bitmap(dsc);
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t dsc;
    return lv_font_get_glyph_dsc(font, &dsc, letter, letter_next) ? dsc.adv_w : 0;
}

int32_t lv_font_get_line_height(const lv_font_t* font) { return font->line_height; }
