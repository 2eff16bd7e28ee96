#pragma once

// Images: an object that shows a pixel buffer, recoloured and faded by its style.

#include "platform/lvgl/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);
// An lv_image_dsc_t or an lv_draw_buf_t; NULL shows nothing.
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
