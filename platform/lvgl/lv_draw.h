#pragma once

// Drawing: descriptors of rectangles, text and images are queued as tasks on a layer (a pixel
// buffer with a clip area); finishing the layer has the render thread draw them.

#include <stdint.h>

#include "platform/lvgl/lv_draw_buf.h"
#include "platform/lvgl/lv_text.h"
#include "platform/lvgl/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int32_t radius;
    lv_color_t bg_color;
    lv_opa_t bg_opa;
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side;
    int32_t outline_width;
    int32_t shadow_width;
} lv_draw_rect_dsc_t;

typedef struct {
    const char* text;
    uint32_t text_length;
    const lv_font_t* font;
    lv_color_t color;
    lv_opa_t opa;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;  // added to the area's start
    int32_t ofs_y;
    lv_text_align_t align;
    lv_text_flag_t flag;
} lv_draw_label_dsc_t;

typedef struct {
    const void* src;  // an lv_image_dsc_t or lv_draw_buf_t
    lv_opa_t opa;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
} lv_draw_image_dsc_t;

typedef enum {
    LV_DRAW_TASK_TYPE_FILL,
    LV_DRAW_TASK_TYPE_BORDER,
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_IMAGE,
} lv_draw_task_type_t;

typedef struct _lv_draw_task_t lv_draw_task_t;
struct _lv_draw_task_t {
    lv_draw_task_t* next;
    lv_draw_task_type_t type;
    lv_area_t area;
    lv_area_t clip_area;
    union {
        lv_draw_rect_dsc_t rect;
        lv_draw_label_dsc_t label;
        lv_draw_image_dsc_t image;
    } dsc;
};

struct _lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area;  // where the buffer's first pixel sits
    lv_area_t _clip_area;
    lv_color_format_t color_format;
    lv_draw_task_t* draw_task_head;
};

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
// The text is copied into the task.
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);

void lv_layer_init(lv_layer_t* layer, lv_draw_buf_t* draw_buf, const lv_area_t* buf_area);
bool lv_layer_has_tasks(const lv_layer_t* layer);
// Hands the layer's tasks to the render thread and waits until they are drawn.
void lv_draw_dispatch_wait_for_finish(lv_layer_t* layer);
// Starts the render thread; once, from lv_init.
void lv_draw_init(void);

// The software renderer, on the render thread.
void lv_draw_sw_task(lv_layer_t* layer, const lv_draw_task_t* task);

#ifdef __cplusplus
}
#endif
