#pragma once

// Bars: a background and an indicator part as wide as the value within the range.

#include "platform/lvgl/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_bar_class;

lv_obj_t* lv_bar_create(lv_obj_t* parent);
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
int32_t lv_bar_get_value(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
