#pragma once

// Canvases: images over a draw buffer the program draws into through a layer.

#include "platform/lvgl/lv_draw.h"
#include "platform/lvgl/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
// A layer over the whole buffer, in the canvas's own coordinates.
void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer);
// Draws the layer's tasks into the buffer and redraws the canvas.
void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer);

#ifdef __cplusplus
}
#endif
