#pragma once

// Displays: a resolution, a colour format, one frame buffer rendered in direct mode, a flush
// callback, four root objects (bottom layer, active screen, top layer, system layer) and the
// refresh timer that redraws what was invalidated.

#include <stdint.h>

#include "platform/lvgl/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    LV_DISPLAY_RENDER_MODE_DIRECT,
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);
typedef void (*lv_display_flush_wait_cb_t)(lv_display_t* disp);

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
lv_display_t* lv_display_get_default(void);
void lv_display_set_default(lv_display_t* disp);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
// Called while a flush is in flight, until it is done; without one the toolkit's delay runs.
void lv_display_set_flush_wait_cb(lv_display_t* disp, lv_display_flush_wait_cb_t wait_cb);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(const lv_display_t* disp);
// Only direct mode with one buffer is supported here.
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
void lv_display_flush_ready(lv_display_t* disp);
bool lv_display_is_flushing(const lv_display_t* disp);
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* theme);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
lv_obj_t* lv_screen_active(void);

// Marks an area of the display for redrawing.
void lv_inv_area(lv_display_t* disp, const lv_area_t* area);
// Redraws the display's invalidated areas now (every display for NULL).
void lv_refr_now(lv_display_t* disp);
// The display being drawn; drawing outside a refresh marks its display first.
void lv_refr_set_disp_refreshing(lv_display_t* disp);
lv_display_t* lv_refr_get_disp_refreshing(void);

#ifdef __cplusplus
}
#endif
