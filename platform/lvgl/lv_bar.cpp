// The bar class: horizontal, filled from the left inside its padding.

#include "platform/lvgl/lv_bar.h"

#include "platform/lvgl/lv_draw.h"
#include "platform/lvgl/lv_obj_private.h"

namespace {

// Draws a value as a filled strip and keeps that value inside a range. The widget object comes
// first in the record, so a pointer to it can be cast to the whole bar. The setters clamp and
// store, then ask for a redraw; the event handler later turns the stored value into a width in
// pixels.
struct lv_bar_t {
    lv_obj_t obj;
    int32_t value;
    int32_t min;
    int32_t max;
};

// Unchecked cast: obj must have been created from lv_bar_class.
lv_bar_t* as_bar(const lv_obj_t* obj) { return (lv_bar_t*)obj; }

void lv_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    as_bar(obj)->max = 100;
}

void lv_bar_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first, so the indicator is painted over the background; any
    // result other than OK ends the handling.
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(e->code != LV_EVENT_DRAW_MAIN) return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    lv_bar_t* bar = as_bar(obj);
    lv_area_t indicator;
    lv_obj_get_content_coords(obj, &indicator);
    // Widened to 64 bits, as the distance between two 32-bit bounds may not fit in 32.
    int64_t range = (int64_t)bar->max - bar->min;
    int64_t width = lv_area_get_width(&indicator);
    // Width 200, range -50 to 50 and value 0 give 200 * 50 / 100 = 100 pixels. An empty range
    // gives 0, which also avoids dividing by zero.
    int64_t filled = range > 0 ? width * ((int64_t)bar->value - bar->min) / range : 0;
    if(filled <= 0) return;
    // The right edge is inclusive: 100 pixels from x 10 end at 109.
    indicator.x2 = indicator.x1 + (int32_t)filled - 1;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_obj_get_style_bg_color(obj, LV_PART_INDICATOR);
    dsc.bg_opa = lv_obj_get_style_bg_opa(obj, LV_PART_INDICATOR);
    dsc.border_color = lv_obj_get_style_border_color(obj, LV_PART_INDICATOR);
    dsc.border_width = lv_obj_get_style_border_width(obj, LV_PART_INDICATOR);
    dsc.border_opa = lv_obj_get_style_border_opa(obj, LV_PART_INDICATOR);
    lv_draw_rect(lv_event_get_layer(e), &dsc, &indicator);
}

}  // namespace

// instance_size must cover the whole lv_bar_t, or as_bar() would reach past the allocated object.
const lv_obj_class_t lv_bar_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = lv_bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = lv_bar_event,
    .name = "bar",
    .width_def = 100,
    .height_def = 10,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_bar_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* bar = as_bar(obj);
    bar->min = min;
    // A maximum below the minimum collapses the range to one point, and no indicator is drawn.
    bar->max = max > min ? max : min;
    // Clamps the old value to the new bounds, which must already be stored: 80 becomes 50 when the
    // range shrinks to 0 to 50.
    lv_bar_set_value(obj, bar->value, LV_ANIM_OFF);
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
    (void)anim;
    lv_bar_t* bar = as_bar(obj);
    // The drawing code relies on this clamp to keep the strip inside the content area.
    bar->value = value < bar->min ? bar->min : value > bar->max ? bar->max : value;
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) { return as_bar(obj)->value; }
