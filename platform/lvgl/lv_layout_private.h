#pragma once

// The layout pass: sizes from the leaves up where sizes follow content, positions from the root
// down.

#include "platform/lvgl/lv_obj_private.h"

#ifdef __cplusplus
extern "C" {
#endif

// What a class needs for its own content (a label's text), given the width it may use.
typedef struct {
    int32_t max_width;  // LV_COORD_MAX when the object's width follows its content
    lv_point_t size;
} lv_obj_self_size_t;

// Sizes the object within its parent's content size (-1: the parent's size follows its content)
// and lays out its children; a forced size (>= 0) overrides the style's.
void lv_obj_layout_measure(lv_obj_t* obj, int32_t avail_w, int32_t avail_h, int32_t forced_w, int32_t forced_h);
// Gives the object and its children their coordinates, invalidating what moved.
void lv_obj_layout_place(lv_obj_t* obj, int32_t x1, int32_t y1);
// Places the children of a flex container within its content size (-1: unknown) and reports the
// extent they take.
void lv_flex_layout(lv_obj_t* obj, int32_t content_w, int32_t content_h, int32_t* extent_w, int32_t* extent_h);
// Borders and paddings of the main part.
int32_t lv_obj_get_inner_left(const lv_obj_t* obj);
int32_t lv_obj_get_inner_right(const lv_obj_t* obj);
int32_t lv_obj_get_inner_top(const lv_obj_t* obj);
int32_t lv_obj_get_inner_bottom(const lv_obj_t* obj);
// The bottom of the lowest child, from the top of the content area.
int32_t lv_obj_get_content_extent_y(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
