// The label class. Its own size follows its text (wrapped at the width it is given); the text
// is drawn in the content area, so nothing passes the label's edges.

#include "platform/lvgl/lv_label.h"

#include <string.h>

#include "platform/lvgl/lv_draw.h"
#include "platform/lvgl/lv_font.h"
#include "platform/lvgl/lv_layout_private.h"
#include "platform/lvgl/lv_mem.h"
#include "platform/lvgl/lv_obj_private.h"

namespace {

struct lv_label_t {
    lv_obj_t obj;
    char* text;
    bool static_text;
    lv_label_long_mode_t long_mode;
};

lv_label_t* as_label(const lv_obj_t* obj) { return (lv_label_t*)obj; }

lv_text_flag_t text_flag(const lv_label_t* label, int32_t max_width) {
    bool expand = max_width >= LV_COORD_MAX || label->long_mode == LV_LABEL_LONG_SCROLL ||
                  label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
    return expand ? LV_TEXT_FLAG_EXPAND : LV_TEXT_FLAG_NONE;
}

void release_text(lv_label_t* label) {
    if(!label->static_text) lv_free(label->text);
    label->text = nullptr;
    label->static_text = false;
}

void changed(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

// The text cut after the last line that fits the height, ending in "...".
char* text_with_dots(const char* text, const lv_font_t* font, int32_t letter_space, int32_t line_space,
                     int32_t width, int32_t height) {
    uint32_t length = (uint32_t)strlen(text);
    int32_t line_height = font->line_height + line_space;
    int32_t visible = line_height > 0 ? (height + line_space) / line_height : 0;
    if(visible < 1) visible = 1;
    uint32_t start = 0, line = 0;
    for(int32_t n = 0; n < visible && start < length; n++) {
        line = lv_text_get_next_line(text + start, length - start, font, letter_space, width, LV_TEXT_FLAG_NONE);
        if(n + 1 < visible) start += line;
    }
    if(start + line >= length) return nullptr;  // it all fits
    uint32_t end = start + line;
    while(end > start && (text[end - 1] == '\n' || text[end - 1] == ' ')) end--;
    char* out = (char*)lv_malloc(end + 4);
    for(;;) {
        memcpy(out, text, end);
        memcpy(out + end, "...", 4);
        if(end == start || lv_text_get_width(out + start, end - start + 3, font, letter_space) <= width) break;
        // Step back one character.
        do end--;
        while(end > start && (text[end] & 0xC0) == 0x80);
    }
    return out;
}

void draw_text(lv_obj_t* obj, lv_layer_t* layer) {
    lv_label_t* label = as_label(obj);
    if(!label->text) return;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    dsc.color = lv_obj_get_style_text_color(obj, LV_PART_MAIN);
    dsc.opa = (lv_opa_t)(lv_obj_get_style_text_opa(obj, LV_PART_MAIN) * lv_obj_get_style_opa(obj, LV_PART_MAIN) / 255);
    dsc.line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    dsc.letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    lv_text_align_t align = lv_obj_get_style_text_align(obj, LV_PART_MAIN);
    dsc.align = align == LV_TEXT_ALIGN_AUTO ? LV_TEXT_ALIGN_LEFT : align;
    dsc.flag = text_flag(label, lv_area_get_width(&content));
    dsc.text = label->text;
    char* dotted = nullptr;
    if(label->long_mode == LV_LABEL_LONG_DOT && dsc.font) {
        dotted = text_with_dots(label->text, dsc.font, dsc.letter_space, dsc.line_space, lv_area_get_width(&content),
                                lv_area_get_height(&content));
        if(dotted) dsc.text = dotted;
    }
    lv_area_t clip_before = layer->_clip_area;
    if(lv_area_intersect(&layer->_clip_area, &clip_before, &content)) lv_draw_label(layer, &dsc, &content);
    layer->_clip_area = clip_before;
    lv_free(dotted);
}

void lv_label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    as_label(obj)->long_mode = LV_LABEL_LONG_WRAP;
    lv_label_set_text(obj, "Text");
}

void lv_label_destructor(const lv_obj_class_t*, lv_obj_t* obj) { release_text(as_label(obj)); }

void lv_label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    lv_label_t* label = as_label(obj);
    if(e->code == LV_EVENT_GET_SELF_SIZE) {
        lv_obj_self_size_t* self = (lv_obj_self_size_t*)lv_event_get_param(e);
        const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
        lv_text_get_size(&self->size, label->text ? label->text : "", font,
                         lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN),
                         lv_obj_get_style_text_line_space(obj, LV_PART_MAIN), self->max_width,
                         text_flag(label, self->max_width));
    } else if(e->code == LV_EVENT_DRAW_MAIN) {
        draw_text(obj, lv_event_get_layer(e));
    }
}

}  // namespace

const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = lv_label_constructor,
    .destructor_cb = lv_label_destructor,
    .event_cb = lv_label_event,
    .name = "label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    if(text == label->text && !label->static_text) {
        changed(obj);  // the same buffer, changed in place
        return;
    }
    char* copy = nullptr;
    if(text) {
        size_t length = strlen(text);
        copy = (char*)lv_malloc(length + 1);
        memcpy(copy, text, length + 1);
    }
    release_text(label);
    label->text = copy;
    changed(obj);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    if(label->text != text) release_text(label);
    label->text = (char*)text;
    label->static_text = true;
    changed(obj);
}

const char* lv_label_get_text(const lv_obj_t* obj) { return as_label(obj)->text; }

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    as_label(obj)->long_mode = long_mode;
    changed(obj);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) { return as_label(obj)->long_mode; }
