#pragma once

// The object record, for classes that derive from the base object.

#include "platform/lvgl/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const lv_style_t* style;
    lv_style_selector_t selector;
    bool is_local;  // the object owns the style
} lv_obj_style_t;

typedef struct {
    lv_event_cb_t cb;
    lv_event_code_t filter;
    void* user_data;
} lv_obj_event_dsc_t;

struct _lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_display_t* display;  // set on screens and layers, which have no parent
    lv_obj_t** children;
    uint32_t child_cnt;
    lv_obj_style_t* styles;
    uint32_t style_cnt;
    lv_obj_event_dsc_t* events;
    uint32_t event_cnt;
    lv_group_t* group;
    void* user_data;
    lv_area_t coords;
    // Laid-out size and offset from the parent's content area, before scrolling and translation.
    int32_t w;
    int32_t h;
    int32_t x_rel;
    int32_t y_rel;
    int32_t scroll_x;
    int32_t scroll_y;
    uint32_t flags;
    lv_state_t state;
    uint8_t scrollbar_mode;
    uint8_t scroll_snap_x;
    uint8_t scroll_snap_y;
    bool is_deleting;
    bool layout_placed;  // coords hold a laid-out position
};

#ifdef __cplusplus
}
#endif
