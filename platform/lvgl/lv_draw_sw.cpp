// The software renderer: fills, borders, 1-bit text and images into RGB888 or L8 buffers. Every
// write is clipped to the task's clip area and to the buffer.

#include <string.h>

#include "platform/lvgl/lv_draw.h"
#include "platform/lvgl/lv_font.h"

namespace {

// Turns one queued task into pixels. lv_draw_sw_task builds a Target, which pairs the layer's
// buffer with the part of the task's clip that lies inside it, and then picks a routine by task
// type; borders break down into fills and labels into glyphs. Coordinates stay in screen space
// until pixel subtracts the buffer's origin. Neither pixel nor blend checks bounds, so their
// callers have to stay within the Target's clip.
struct Target {
    lv_draw_buf_t* buf;
    lv_area_t buf_area;
    lv_area_t clip;  // in screen coordinates, inside the buffer
    uint32_t px_size;
};

// Returns false when there is nothing to draw into: the clip misses the buffer, or the colour
// format has no whole-byte pixel size.
bool make_target(lv_layer_t* layer, const lv_draw_task_t* task, Target* t) {
    t->buf = layer->draw_buf;
    t->buf_area = layer->buf_area;
    t->px_size = lv_color_format_get_size(layer->draw_buf->header.cf);
    lv_area_t buffer = {layer->buf_area.x1, layer->buf_area.y1,
                        layer->buf_area.x1 + (int32_t)layer->draw_buf->header.w - 1,
                        layer->buf_area.y1 + (int32_t)layer->draw_buf->header.h - 1};
    if(!lv_area_intersect(&t->clip, &buffer, &task->clip_area)) return false;
    return t->px_size != 0;
}

uint8_t mix(uint8_t fg, uint8_t bg, lv_opa_t opa) {
    if(opa >= LV_OPA_COVER) return fg;
    // Adding 127 rounds to the nearest value instead of down. Mixing 200 over 100 at opacity 127
    // gives 38327 / 255 = 150, where plain truncation would give 149.
    return (uint8_t)((fg * opa + bg * (255 - opa) + 127) / 255);
}

lv_color_t mix_color(lv_color_t fg, lv_color_t bg, lv_opa_t opa) {
    return lv_color_t{mix(fg.blue, bg.blue, opa), mix(fg.green, bg.green, opa), mix(fg.red, bg.red, opa)};
}

uint8_t* pixel(const Target& t, int32_t x, int32_t y) {
    return lv_draw_buf_goto_xy(t.buf, (uint32_t)(x - t.buf_area.x1), (uint32_t)(y - t.buf_area.y1));
}

void blend(const Target& t, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    uint8_t* p = pixel(t, x, y);
    // Three-byte pixels are stored blue, green, red; otherwise the pixel is a single grey byte and
    // the colour is reduced to its luminance.
    if(t.px_size == 3) {
        p[0] = mix(color.blue, p[0], opa);
        p[1] = mix(color.green, p[1], opa);
        p[2] = mix(color.red, p[2], opa);
    } else {
        p[0] = mix(lv_color_luminance(color), p[0], opa);
    }
}

void fill(const Target& t, const lv_area_t* area, lv_color_t color, lv_opa_t opa) {
    lv_area_t a;
    if(!lv_area_intersect(&a, area, &t.clip)) return;
    if(opa >= LV_OPA_COVER && t.px_size == 1) {
        uint8_t grey = lv_color_luminance(color);
        for(int32_t y = a.y1; y <= a.y2; y++) memset(pixel(t, a.x1, y), grey, (size_t)lv_area_get_width(&a));
        return;
    }
    // One-byte pixels have already returned above, so the factor of 3 used below is the pixel
    // size.
    if(opa >= LV_OPA_COVER) {
        // One row is filled pixel by pixel, the others are copies of it.
        uint8_t* first = pixel(t, a.x1, a.y1);
        for(int32_t x = 0; x < lv_area_get_width(&a); x++) {
            first[x * 3] = color.blue;
            first[x * 3 + 1] = color.green;
            first[x * 3 + 2] = color.red;
        }
        for(int32_t y = a.y1 + 1; y <= a.y2; y++) memcpy(pixel(t, a.x1, y), first, (size_t)lv_area_get_width(&a) * 3);
        return;
    }
    for(int32_t y = a.y1; y <= a.y2; y++) {
        for(int32_t x = a.x1; x <= a.x2; x++) blend(t, x, y, color, opa);
    }
}

void border(const Target& t, const lv_area_t* area, const lv_draw_rect_dsc_t* dsc) {
    int32_t w = dsc->border_width;
    const lv_area_t& c = *area;
    // Top and bottom run the full width; the sides fill what is left between them.
    int32_t inner_top = (dsc->border_side & LV_BORDER_SIDE_TOP) ? c.y1 + w : c.y1;
    // The strips are kept apart because a translucent border would look darker or denser wherever
    // two of them overlapped. With width 2 on rows 0 to 9 and all sides set, the top takes rows 0
    // and 1, the bottom 8 and 9, and the sides 2 to 7.
    int32_t inner_bottom = (dsc->border_side & LV_BORDER_SIDE_BOTTOM) ? c.y2 - w : c.y2;
    if(dsc->border_side & LV_BORDER_SIDE_TOP) {
        lv_area_t a = {c.x1, c.y1, c.x2, c.y1 + w - 1 < c.y2 ? c.y1 + w - 1 : c.y2};
        fill(t, &a, dsc->border_color, dsc->border_opa);
    }
    if(dsc->border_side & LV_BORDER_SIDE_BOTTOM) {
        // Starting no higher than inner_top keeps the bottom strip off the top one in a low box.
        // With width 2 on rows 0 to 2, the top takes 0 and 1 and the bottom only row 2.
        lv_area_t a = {c.x1, c.y2 - w + 1 > inner_top ? c.y2 - w + 1 : inner_top, c.x2, c.y2};
        fill(t, &a, dsc->border_color, dsc->border_opa);
    }
    if(dsc->border_side & LV_BORDER_SIDE_LEFT) {
        lv_area_t a = {c.x1, inner_top, c.x1 + w - 1 < c.x2 ? c.x1 + w - 1 : c.x2, inner_bottom};
        fill(t, &a, dsc->border_color, dsc->border_opa);
    }
    if(dsc->border_side & LV_BORDER_SIDE_RIGHT) {
        // The right strip gives way to the left one in a narrow box, for the same reason.
        int32_t left_end = (dsc->border_side & LV_BORDER_SIDE_LEFT) ? c.x1 + w : c.x1;
        lv_area_t a = {c.x2 - w + 1 > left_end ? c.x2 - w + 1 : left_end, inner_top, c.x2, inner_bottom};
        fill(t, &a, dsc->border_color, dsc->border_opa);
    }
}

void glyph(const Target& t, const lv_font_glyph_dsc_t* g, int32_t pen_x, int32_t line_y, const lv_font_t* font,
           lv_color_t color, lv_opa_t opa) {
    const uint8_t* bits = lv_font_get_glyph_bitmap(g);
    // Glyphs without a bitmap or with more than one bit per pixel are skipped; the caller still
    // advances the pen past them.
    if(!bits || g->bpp != 1) return;
    // The glyph's box stands on the base line, which is base_line pixels above the line's bottom.
    int32_t baseline_y = line_y + font->line_height - font->base_line;
    // A positive ofs_y lifts the box above the base line and a negative one lets it hang below.
    // With the base line at 113, ofs_y -2 and a height of 10, the box starts at row 105.
    int32_t top = baseline_y - g->ofs_y - g->box_h;
    int32_t left = pen_x + g->ofs_x;
    for(int32_t row = 0; row < g->box_h; row++) {
        int32_t y = top + row;
        if(y < t.clip.y1 || y > t.clip.y2) continue;
        for(int32_t col = 0; col < g->box_w; col++) {
            int32_t x = left + col;
            if(x < t.clip.x1 || x > t.clip.x2) continue;
            // Rows are packed without padding, highest bit first. In a box 5 wide, row 1 column 4
            // is bit 9, which is mask 0x40 of byte 1.
            uint32_t bit = (uint32_t)(row * g->box_w + col);
            if(bits[bit >> 3] & (0x80 >> (bit & 7))) blend(t, x, y, color, opa);
        }
    }
}

void label(const Target& t, const lv_area_t* area, const lv_draw_label_dsc_t* dsc) {
    const char* text = dsc->text;
    uint32_t length = dsc->text_length;
    int32_t x0 = area->x1 + dsc->ofs_x;
    int32_t y = area->y1 + dsc->ofs_y;
    int32_t max_width = lv_area_get_width(area);
    int32_t line_height = dsc->font->line_height + dsc->line_space;
    uint32_t start = 0;
    // Lines run downwards, so the first one starting below the clip ends the work.
    while(start < length && y <= t.clip.y2) {
        uint32_t line = lv_text_get_next_line(text + start, length - start, dsc->font, dsc->letter_space, max_width, dsc->flag);
        // A line that consumes no bytes would leave start where it is and loop forever.
        if(line == 0) break;
        int32_t x = x0;
        if(dsc->align == LV_TEXT_ALIGN_CENTER || dsc->align == LV_TEXT_ALIGN_RIGHT) {
            int32_t width = lv_text_get_width(text + start, line, dsc->font, dsc->letter_space);
            // A 60 pixel line in a 100 pixel area moves right by 20 when centred and by 40 when
            // right aligned.
            x += dsc->align == LV_TEXT_ALIGN_CENTER ? (max_width - width) / 2 : max_width - width;
        }
        // A line wholly above the clip draws no glyphs, but it is still broken and counted so that
        // the following lines keep their places.
        if(y + line_height > t.clip.y1) {
            uint32_t i = start, end = start + line;
            while(i < end) {
                uint32_t letter = lv_text_utf8_next(text, &i);
                if(letter == '\n' || letter == '\r') continue;
                uint32_t next_index = i;
                // Peeks at the following letter through a copy of the index, so i does not move;
                // the last letter of a line gets 0.
                uint32_t next = next_index < end ? lv_text_utf8_next(text, &next_index) : 0;
                lv_font_glyph_dsc_t g;
                if(!lv_font_get_glyph_dsc(dsc->font, &g, letter, next)) continue;
                // Leaves only the letter loop; the lines below may still have visible letters.
                if(x > t.clip.x2) break;
                glyph(t, &g, x, y, g.resolved_font, dsc->color, dsc->opa);
                x += g.adv_w + dsc->letter_space;
            }
        }
        start += line;
        y += line_height;
    }
}

void image(const Target& t, const lv_area_t* area, const lv_draw_image_dsc_t* dsc) {
    const lv_image_header_t* header = (const lv_image_header_t*)dsc->src;
    const uint8_t* data = ((const lv_image_dsc_t*)dsc->src)->data;
    // Images are drawn at their own size from the area's top left corner: a larger area is left
    // partly uncovered and a smaller one crops.
    lv_area_t shown = {area->x1, area->y1, area->x1 + (int32_t)header->w - 1, area->y1 + (int32_t)header->h - 1};
    lv_area_t a;
    if(!lv_area_intersect(&a, &shown, area) || !lv_area_intersect(&a, &a, &t.clip) || !data) return;
    // Whole rows can be copied only if source and target share the pixel layout and neither
    // opacity nor recolouring changes a value.
    bool plain_copy = header->cf == LV_COLOR_FORMAT_RGB888 && t.px_size == 3 && dsc->opa >= LV_OPA_COVER &&
                      dsc->recolor_opa == LV_OPA_TRANSP;
    for(int32_t y = a.y1; y <= a.y2; y++) {
        const uint8_t* row = data + (uint32_t)(y - area->y1) * header->stride;
        if(plain_copy) {
            memcpy(pixel(t, a.x1, y), row + (a.x1 - area->x1) * 3, (size_t)lv_area_get_width(&a) * 3);
            continue;
        }
        for(int32_t x = a.x1; x <= a.x2; x++) {
            uint32_t col = (uint32_t)(x - area->x1);
            lv_color_t c;
            lv_opa_t opa = dsc->opa;
            switch(header->cf) {
            case LV_COLOR_FORMAT_RGB888: c = lv_color_t{row[col * 3], row[col * 3 + 1], row[col * 3 + 2]}; break;
            case LV_COLOR_FORMAT_L8: c = lv_color_make(row[col], row[col], row[col]); break;
            case LV_COLOR_FORMAT_A8:
                c = dsc->recolor;
                // The source byte is coverage, scaled by the overall opacity: 200 at opacity 128
                // gives 100. The colour comes from recolor alone, so the recolour step below
                // leaves it unchanged.
                opa = (lv_opa_t)(opa * row[col] / 255);
                break;
            // An unsupported format gives up on the whole image at its first pixel.
            default: return;
            }
            if(dsc->recolor_opa > LV_OPA_TRANSP) c = mix_color(dsc->recolor, c, dsc->recolor_opa);
            if(opa > LV_OPA_TRANSP) blend(t, x, y, c, opa);
        }
    }
}

}  // namespace

void lv_draw_sw_task(lv_layer_t* layer, const lv_draw_task_t* task) {
    Target t;
    if(!make_target(layer, task, &t)) return;
    // The type tells which member of the descriptor union is valid; fills and borders both use
    // rect.
    switch(task->type) {
    case LV_DRAW_TASK_TYPE_FILL: fill(t, &task->area, task->dsc.rect.bg_color, task->dsc.rect.bg_opa); break;
    case LV_DRAW_TASK_TYPE_BORDER: border(t, &task->area, &task->dsc.rect); break;
    case LV_DRAW_TASK_TYPE_LABEL: label(t, &task->area, &task->dsc.label); break;
    case LV_DRAW_TASK_TYPE_IMAGE: image(t, &task->area, &task->dsc.image); break;
    }
}
