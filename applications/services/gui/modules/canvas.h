#pragma once

// The canvas widget: an RGB888 pixel buffer drawn with rectangles and text inside drawing blocks.

#include "applications/services/gui/modules/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget widget;
    lv_obj_t* canvas;
    lv_draw_buf_t* draw_buf;
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    lv_layer_t layer;
    uint32_t draw_nested;
} Canvas;

extern const lv_obj_class_t canvas_class;

Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height);
void canvas_free(Canvas* instance);
Widget* canvas_get_base(Canvas* instance);
// Blocks nest; only the outermost end draws.
void canvas_draw_begin(Canvas* instance);
void canvas_draw_end(Canvas* instance);
// Black over the canvas's own area of the buffer.
void canvas_clear(Canvas* instance);
void canvas_set_fill_color(Canvas* instance, Color color);
void canvas_set_line_color(Canvas* instance, Color color);
void canvas_set_line_width(Canvas* instance, int32_t width);
void canvas_set_fill_opacity(Canvas* instance, uint8_t opacity);
void canvas_set_line_opacity(Canvas* instance, uint8_t opacity);
// The whole buffer in the fill colour.
void canvas_fill(Canvas* instance);
void canvas_draw_pixel(Canvas* instance, int32_t x, int32_t y, Color color);
void canvas_draw_line(Canvas* instance, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void canvas_draw_rect(Canvas* instance, int32_t x, int32_t y, int32_t width, int32_t height, bool fill);
// The text's top-left corner lands at (2x, 2y): the offset is added to an area that starts there.
void canvas_draw_text(Canvas* instance, int32_t x, int32_t y, const char* text);

#ifdef __cplusplus
}
#endif
