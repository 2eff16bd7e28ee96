#pragma once

// The widget base class: a toolkit object that takes part in the GUI's input walk. Layout and
// looks come from the display's theme; these calls change one widget.

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/gui/input.h"
#include "applications/services/gui/modules/color.h"
#include "platform/lvgl/lv_obj_private.h"
#include "platform/lvgl/lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget Widget;
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

typedef enum {
    AlignDefault = 0,
    AlignTopLeft,
    AlignTopMid,
    AlignTopRight,
    AlignBottomLeft,
    AlignBottomMid,
    AlignBottomRight,
    AlignLeftMid,
    AlignRightMid,
    AlignCenter,
    AlignMax,
} Align;

typedef enum {
    WidgetScrollBarModeOff = 0,
    WidgetScrollBarModeOn = 1,
    WidgetScrollBarModeActive = 2,
    WidgetScrollBarModeAuto = 3,
    WidgetScrollBarModeCount = 4,
} WidgetScrollBarMode;

struct Widget {
    lv_obj_t obj;
    WidgetInputFeedCallback input_feed_callback;
};

extern const lv_obj_class_t widget_class;

// The input walk: hidden widgets take nothing; a feed callback that consumes stops the walk
// down; otherwise every widget child gets the event.
bool widget_input(Widget* instance, const InputEvent* event);

Widget* widget_alloc(Widget* parent);
void widget_free(Widget* instance);
void widget_set_visible(Widget* instance, bool visible);
bool widget_is_visible(Widget* instance);
void widget_set_ignore_layout(Widget* instance, bool ignore);
bool widget_does_ignore_layout(Widget* instance);
void widget_set_width(Widget* instance, int32_t width);
int32_t widget_get_width(Widget* instance);
void widget_set_height(Widget* instance, int32_t height);
int32_t widget_get_height(Widget* instance);
void widget_set_size(Widget* instance, int32_t width, int32_t height);
void widget_set_pos_x(Widget* instance, int32_t x);
void widget_set_pos_y(Widget* instance, int32_t y);
void widget_set_pos(Widget* instance, int32_t x, int32_t y);
void widget_set_align(Widget* instance, Align align);
void widget_move_to_foreground(Widget* instance);
void widget_move_to_background(Widget* instance);
void widget_set_scrollbar_mode(Widget* instance, WidgetScrollBarMode mode);
// Opacity 0.0 to 1.0.
void widget_set_background_color(Widget* instance, Color color, float opacity);
void widget_set_padding(Widget* instance, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* instance, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_input_feed_callback(Widget* instance, WidgetInputFeedCallback callback);

#ifdef __cplusplus
}
#endif
