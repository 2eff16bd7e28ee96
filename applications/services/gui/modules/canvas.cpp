// The canvas widget. Drawing calls queue tasks on the widget's layer; the outermost block end
// renders them into the buffer and redraws the canvas.

#include "applications/services/gui/modules/canvas.h"

#include <string.h>

#include "lib/mavo/core/check.h"

namespace {

// Goes by channel name, since Color stores blue first while lv_color_make takes red first.
lv_color_t to_lv(Color color) { return lv_color_make(color.r, color.g, color.b); }

// Sets the defaults, opaque white with one-pixel lines; the pixel buffer comes later, in
// canvas_alloc, because the size is not known here.
void canvas_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Canvas* canvas = (Canvas*)obj;
    canvas->canvas = lv_canvas_create(obj);
    canvas->fill_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_width = 1;
    canvas->fill_opacity = 255;
    canvas->line_opacity = 255;
    canvas->draw_nested = 0;
}

// The inner canvas goes with the widget's children; the buffer is the widget's own.
void canvas_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Canvas* canvas = (Canvas*)obj;
    // LVGL deletes children before it runs the parent's destructor, so the inner canvas is already
    // gone and nothing uses the buffer any more.
    canvas->canvas = nullptr;
    lv_draw_buf_destroy(canvas->draw_buf);
    canvas->draw_buf = nullptr;
}

void check_drawing(Canvas* instance) {
    mavo_check(instance);
    mavo_check(instance->draw_nested > 0, "Canvas: drawing outside a drawing block");
}

}  // namespace

// instance_size makes LVGL allocate a whole Canvas, whose first member must stay the widget for
// the casts to hold. Deriving from widget_class lets gui_input_dispatch offer it events.
const lv_obj_class_t canvas_class = {
    .base_class = &widget_class,
    .constructor_cb = canvas_constructor,
    .destructor_cb = canvas_destructor,
    .event_cb = nullptr,
    .name = "widget-canvas",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(Canvas),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height) {
    mavo_check(parent);
    mavo_check(width > 0 && height > 0);
    lv_obj_t* obj = lv_obj_class_create_obj(&canvas_class, &parent->obj);
    // Runs the constructor, which creates the inner canvas that receives the buffer below.
    lv_obj_class_init_obj(obj);
    Canvas* canvas = (Canvas*)obj;
    canvas->draw_buf = lv_draw_buf_create((uint32_t)width, (uint32_t)height, LV_COLOR_FORMAT_RGB888, 0);
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    return canvas;
}

void canvas_free(Canvas* instance) {
    mavo_check(instance);
    // Deleting the object runs canvas_destructor and frees the Canvas itself, so the pointer is
    // dead afterwards.
    lv_obj_delete(&instance->widget.obj);
}

Widget* canvas_get_base(Canvas* instance) {
    mavo_check(instance);
    return &instance->widget;
}

void canvas_draw_begin(Canvas* instance) {
    mavo_check(instance);
    if(instance->draw_nested > 0) {
        instance->draw_nested++;
        return;
    }
    // Drawing here happens outside LVGL's own refresh, so the display has to be named for the draw
    // code.
    lv_refr_set_disp_refreshing(lv_obj_get_display(instance->canvas));
    // Only the outermost block sets up the layer; doing it again in a nested block would lose the
    // tasks already queued.
    lv_canvas_init_layer(instance->canvas, &instance->layer);
    instance->draw_nested = 1;
}

void canvas_draw_end(Canvas* instance) {
    mavo_check(instance);
    mavo_check(instance->draw_nested > 0, "Canvas: drawing block ended twice");
    // Two begins and two ends count 1, 2, 1, 0, so only the second end goes on to render.
    if(--instance->draw_nested > 0) return;
    // Finishing the layer renders the tasks and redraws the canvas. A block without tasks still
    // asks for a redraw, which makes a lone canvas_clear visible.
    if(lv_layer_has_tasks(&instance->layer)) lv_canvas_finish_layer(instance->canvas, &instance->layer);
    else lv_obj_invalidate(instance->canvas);
}

// Writes to the buffer at once instead of queueing a task, so it needs no drawing block, but it
// asks for no redraw itself.
void canvas_clear(Canvas* instance) {
    mavo_check(instance);
    lv_obj_update_layout(instance->canvas);
    lv_area_t area;
    lv_obj_get_coords(instance->canvas, &area);
    lv_draw_buf_clear(instance->draw_buf, &area);
}

// Drawing calls read the settings when they queue a shape, so a change affects only later calls.
void canvas_set_fill_color(Canvas* instance, Color color) {
    mavo_check(instance);
    instance->fill_color = color;
}

void canvas_set_line_color(Canvas* instance, Color color) {
    mavo_check(instance);
    instance->line_color = color;
}

// canvas_draw_line treats a width of 0 or less as 1, while canvas_draw_rect passes the value on as
// it is.
void canvas_set_line_width(Canvas* instance, int32_t width) {
    mavo_check(instance);
    instance->line_width = width;
}

void canvas_set_fill_opacity(Canvas* instance, uint8_t opacity) {
    mavo_check(instance);
    instance->fill_opacity = opacity;
}

void canvas_set_line_opacity(Canvas* instance, uint8_t opacity) {
    mavo_check(instance);
    instance->line_opacity = opacity;
}

void canvas_fill(Canvas* instance) {
    check_drawing(instance);
    lv_draw_rect_dsc_t dsc;
    // Zeroing leaves borders, shadows and outlines fully transparent, so only the background set
    // below is drawn.
    memset(&dsc, 0, sizeof(dsc));
    dsc.bg_color = to_lv(instance->fill_color);
    dsc.bg_opa = instance->fill_opacity;
    // Area corners are inclusive: a buffer 72 wide runs from 0 to 71.
    lv_area_t area = {0, 0, (int32_t)instance->draw_buf->header.w - 1, (int32_t)instance->draw_buf->header.h - 1};
    lv_draw_rect(&instance->layer, &dsc, &area);
}

void canvas_draw_pixel(Canvas* instance, int32_t x, int32_t y, Color color) {
    check_drawing(instance);
    lv_draw_rect_dsc_t dsc;
    memset(&dsc, 0, sizeof(dsc));
    dsc.bg_color = to_lv(color);
    dsc.bg_opa = LV_OPA_COVER;
    lv_area_t area = {x, y, x, y};
    lv_draw_rect(&instance->layer, &dsc, &area);
}

// Bresenham's walk, one square of the line width a step.
void canvas_draw_line(Canvas* instance, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    check_drawing(instance);
    lv_draw_rect_dsc_t dsc;
    memset(&dsc, 0, sizeof(dsc));
    dsc.bg_color = to_lv(instance->line_color);
    dsc.bg_opa = instance->line_opacity;
    int32_t width = instance->line_width > 0 ? instance->line_width : 1;
    int32_t dx = x2 > x1 ? x2 - x1 : x1 - x2, sx = x1 < x2 ? 1 : -1;
    // dy is kept at zero or below, so one error term serves both axes. From (0, 0) to (3, 1), dx
    // is 3, dy is -1 and the error starts at 2; the walk draws (0, 0), (1, 0), (2, 1) and (3, 1).
    int32_t dy = y2 > y1 ? y1 - y2 : y2 - y1, sy = y1 < y2 ? 1 : -1;
    int32_t error = dx + dy;
    for(;;) {
        // Width 3 covers one pixel on each side of the point; width 2 covers the point and the
        // next one right and down.
        lv_area_t area = {x1 - (width - 1) / 2, y1 - (width - 1) / 2, x1 + width / 2, y1 + width / 2};
        lv_draw_rect(&instance->layer, &dsc, &area);
        // Tested after drawing, so a line whose ends coincide still draws one square.
        if(x1 == x2 && y1 == y2) break;
        int32_t e2 = 2 * error;
        if(e2 >= dy) {
            error += dy;
            x1 += sx;
        }
        if(e2 <= dx) {
            error += dx;
            y1 += sy;
        }
    }
}

void canvas_draw_rect(Canvas* instance, int32_t x, int32_t y, int32_t width, int32_t height, bool fill) {
    check_drawing(instance);
    lv_draw_rect_dsc_t dsc;
    memset(&dsc, 0, sizeof(dsc));
    dsc.border_color = to_lv(instance->line_color);
    dsc.border_width = instance->line_width;
    dsc.border_opa = instance->line_opacity;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    // Without fill the background opacity stays zero from the memset, and the pixels inside the
    // border are left alone.
    if(fill) {
        dsc.bg_color = to_lv(instance->fill_color);
        dsc.bg_opa = instance->fill_opacity;
    }
    lv_area_t area = {x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&instance->layer, &dsc, &area);
}

void canvas_draw_text(Canvas* instance, int32_t x, int32_t y, const char* text) {
    mavo_check(text);
    check_drawing(instance);
    lv_draw_label_dsc_t dsc;
    memset(&dsc, 0, sizeof(dsc));
    // The queued task keeps this pointer, as text_local stays zero, so the text must remain valid
    // until the outermost canvas_draw_end.
    dsc.text = text;
    dsc.text_length = (uint32_t)strlen(text);
    dsc.font = lv_theme_get_font_normal(&instance->widget.obj);
    // Text takes the fill colour and opacity, not those for lines.
    dsc.color = to_lv(instance->fill_color);
    dsc.opa = instance->fill_opacity;
    dsc.ofs_x = x;
    dsc.ofs_y = y;
    lv_area_t area = {x, y, (int32_t)instance->draw_buf->header.w - 1, (int32_t)instance->draw_buf->header.h - 1};
    lv_draw_label(&instance->layer, &dsc, &area);
}
