#pragma once

// Flex layout: children in rows or columns, with gaps, growth, placement and wrapping.

#include "platform/lvgl/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);

#ifdef __cplusplus
}
#endif
