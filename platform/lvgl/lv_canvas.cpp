// The canvas class derives from the image and shows its draw buffer.

#include "platform/lvgl/lv_canvas.h"

#include "platform/lvgl/lv_image.h"
#include "platform/lvgl/lv_image_private.h"

namespace {

// Lets a program paint into a pixel buffer that an image widget displays. The record begins with
// the image, so the image code can work on a canvas unchanged. Drawing opens a layer over the
// buffer, adds draw tasks and finishes the layer, which waits for them and requests a redraw;
// set_px and fill_bg wrap that sequence around a single rectangle.
struct lv_canvas_t {
    lv_image_t img;
    // Owned by the caller: nothing here frees it.
    lv_draw_buf_t* draw_buf;
};

lv_canvas_t* as_canvas(const lv_obj_t* obj) { return (lv_canvas_t*)obj; }

lv_area_t buffer_area(const lv_draw_buf_t* buf) {
    // Corners are inclusive, so a 64 by 32 buffer spans 0,0 to 63,31.
    return lv_area_t{0, 0, (int32_t)buf->header.w - 1, (int32_t)buf->header.h - 1};
}

}  // namespace

// The callbacks are null because the canvas adds only data; behaviour comes from the image class.
const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "canvas",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_canvas_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    as_canvas(obj)->draw_buf = draw_buf;
    // The same buffer becomes the image source, so it must stay valid while the canvas shows it.
    lv_image_set_src(obj, draw_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) { return as_canvas(obj)->draw_buf; }

void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = as_canvas(obj)->draw_buf;
    // A missing buffer or a point outside it is silently ignored.
    if(!buf || x < 0 || y < 0 || x >= (int32_t)buf->header.w || y >= (int32_t)buf->header.h) return;
    lv_layer_t layer;
    // Each pixel costs a full layer and a wait, so many pixels are better drawn within one layer.
    lv_canvas_init_layer(obj, &layer);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = color;
    dsc.bg_opa = opa;
    lv_area_t area = {x, y, x, y};
    lv_draw_rect(&layer, &dsc, &area);
    lv_canvas_finish_layer(obj, &layer);
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = as_canvas(obj)->draw_buf;
    if(!buf) return;
    lv_layer_t layer;
    lv_canvas_init_layer(obj, &layer);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = color;
    dsc.bg_opa = opa;
    lv_area_t area = buffer_area(buf);
    lv_draw_rect(&layer, &dsc, &area);
    lv_canvas_finish_layer(obj, &layer);
}

// The canvas must already have a buffer, as its header is read without a check.
void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer) {
    lv_draw_buf_t* buf = as_canvas(obj)->draw_buf;
    lv_area_t area = buffer_area(buf);
    lv_layer_init(layer, buf, &area);
}

void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer) {
    // The wait comes first, so the redraw shows finished pixels and a layer on the caller's stack
    // can go out of scope afterwards.
    lv_draw_dispatch_wait_for_finish(layer);
    lv_obj_invalidate(obj);
}
