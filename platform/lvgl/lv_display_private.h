#pragma once

#include "platform/lvgl/lv_display.h"
#include "platform/lvgl/lv_draw_buf.h"
#include "platform/lvgl/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _lv_display_t {
    lv_display_t* next;
    int32_t hor_res;
    int32_t ver_res;
    lv_color_format_t color_format;
    lv_draw_buf_t buf_1;
    bool has_buffer;
    lv_display_render_mode_t render_mode;
    lv_display_flush_cb_t flush_cb;
    lv_display_flush_wait_cb_t flush_wait_cb;
    volatile int flushing;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint32_t inv_p;
    bool rendering;
    bool layout_dirty;
    lv_obj_t* bottom_layer;
    lv_obj_t* act_scr;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_theme_t* theme;
    lv_timer_t* refr_timer;
    void* user_data;
};

// Lays out the display's root objects while anything asked for it.
void lv_display_update_layout(lv_display_t* disp);
// An object is going away: clear any root reference to it.
void lv_display_forget_obj(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
