#pragma once

// Labels: text in the object's font, wrapped, clipped or cut with dots when it does not fit.

#include "platform/lvgl/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_LABEL_LONG_WRAP,
    LV_LABEL_LONG_DOT,
    LV_LABEL_LONG_SCROLL,
    LV_LABEL_LONG_SCROLL_CIRCULAR,
    LV_LABEL_LONG_CLIP,
} lv_label_long_mode_t;

extern const lv_obj_class_t lv_label_class;

lv_obj_t* lv_label_create(lv_obj_t* parent);
// Copies the text; NULL shows nothing.
void lv_label_set_text(lv_obj_t* obj, const char* text);
// Shows the caller's text without a copy; it must outlive its use.
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
const char* lv_label_get_text(const lv_obj_t* obj);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
