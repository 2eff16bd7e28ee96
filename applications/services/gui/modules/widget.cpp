// The widget base class.

#include "applications/services/gui/modules/widget.h"

#include "lib/mavo/core/check.h"
#include "platform/lvgl/lv_obj_private.h"

// widget_input finds its targets by testing for this class, so a widget type must have it in its
// base_class chain to receive input. LVGL zeroes a new instance of instance_size bytes, which is
// why input_feed_callback starts as null without a constructor.
const lv_obj_class_t widget_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Walks the tree depth first. One child consuming the event does not stop its siblings: of three
// children where only the second consumes, the third still gets the event and the result is true.
// A callback must not delete the widget being walked, because the loop goes on using it.
bool widget_input(Widget* instance, const InputEvent* event) {
    mavo_check(instance);
    mavo_check(event);
    lv_obj_t* obj = &instance->obj;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    if(instance->input_feed_callback && instance->input_feed_callback(instance, event)) return true;
    bool consumed = false;
    // The count is read again on each pass, so a callback that removes children cannot leave the
    // index past the end.
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_get_child(obj, (int32_t)i);
        // The class test has to come before the cast. Plain LVGL children such as labels are
        // passed over, together with everything below them.
        if(lv_obj_has_class(child, &widget_class) && widget_input((Widget*)child, event)) consumed = true;
    }
    return consumed;
}

// Creation takes two steps: the first allocates and links the object under its parent, the second
// runs the constructors. The cast back holds because obj is the first member of Widget.
Widget* widget_alloc(Widget* parent) {
    mavo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&widget_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return (Widget*)obj;
}

// LVGL deletes the children too, so pointers to widgets below this one are dead afterwards.
void widget_free(Widget* instance) {
    mavo_check(instance);
    lv_obj_delete(&instance->obj);
}

void widget_set_visible(Widget* instance, bool visible) {
    mavo_check(instance);
    if(visible) lv_obj_remove_flag(&instance->obj, LV_OBJ_FLAG_HIDDEN);
    else lv_obj_add_flag(&instance->obj, LV_OBJ_FLAG_HIDDEN);
}

// Looks at the widget's own flag only: a shown widget inside a hidden parent still reports true.
bool widget_is_visible(Widget* instance) {
    mavo_check(instance);
    return !lv_obj_has_flag(&instance->obj, LV_OBJ_FLAG_HIDDEN);
}

// An ignored widget keeps its own position and alignment while a flex or grid parent arranges the
// others.
void widget_set_ignore_layout(Widget* instance, bool ignore) {
    mavo_check(instance);
    if(ignore) lv_obj_add_flag(&instance->obj, LV_OBJ_FLAG_IGNORE_LAYOUT);
    else lv_obj_remove_flag(&instance->obj, LV_OBJ_FLAG_IGNORE_LAYOUT);
}

bool widget_does_ignore_layout(Widget* instance) {
    mavo_check(instance);
    return lv_obj_has_flag(&instance->obj, LV_OBJ_FLAG_IGNORE_LAYOUT);
}

void widget_set_width(Widget* instance, int32_t width) {
    mavo_check(instance);
    lv_obj_set_width(&instance->obj, width);
}

int32_t widget_get_width(Widget* instance) {
    mavo_check(instance);
    // LVGL computes sizes lazily. Without this update, a width set just before would still read as
    // the old one.
    lv_obj_update_layout(&instance->obj);
    return lv_obj_get_width(&instance->obj);
}

void widget_set_height(Widget* instance, int32_t height) {
    mavo_check(instance);
    lv_obj_set_height(&instance->obj, height);
}

int32_t widget_get_height(Widget* instance) {
    mavo_check(instance);
    lv_obj_update_layout(&instance->obj);
    return lv_obj_get_height(&instance->obj);
}

void widget_set_size(Widget* instance, int32_t width, int32_t height) {
    mavo_check(instance);
    lv_obj_set_size(&instance->obj, width, height);
}

// A flex or grid parent overrides the position unless the widget ignores the layout.
void widget_set_pos_x(Widget* instance, int32_t x) {
    mavo_check(instance);
    lv_obj_set_x(&instance->obj, x);
}

void widget_set_pos_y(Widget* instance, int32_t y) {
    mavo_check(instance);
    lv_obj_set_y(&instance->obj, y);
}

void widget_set_pos(Widget* instance, int32_t x, int32_t y) {
    mavo_check(instance);
    lv_obj_set_pos(&instance->obj, x, y);
}

void widget_set_align(Widget* instance, Align align) {
    mavo_check(instance);
    // The unsigned cast lets one comparison reject negative values as well as those from AlignMax
    // up.
    mavo_check((unsigned)align < AlignMax);
    // The enumerations run in the same order.
    lv_obj_set_align(&instance->obj, (lv_align_t)align);
}

// The object becomes its parent's last child, which also moves it to the end of a flex layout and
// of the input walk.
void widget_move_to_foreground(Widget* instance) {
    mavo_check(instance);
    lv_obj_move_foreground(&instance->obj);
}

void widget_move_to_background(Widget* instance) {
    mavo_check(instance);
    lv_obj_move_background(&instance->obj);
}

void widget_set_scrollbar_mode(Widget* instance, WidgetScrollBarMode mode) {
    mavo_check(instance);
    mavo_check((unsigned)mode < WidgetScrollBarModeCount);
    lv_obj_set_scrollbar_mode(&instance->obj, (lv_scrollbar_mode_t)mode);
}

void widget_set_background_color(Widget* instance, Color color, float opacity) {
    mavo_check(instance);
    if(opacity < 0.0f) opacity = 0.0f;
    if(opacity > 1.0f) opacity = 1.0f;
    lv_obj_set_style_bg_color(&instance->obj, lv_color_make(color.r, color.g, color.b), 0);
    // Adding 0.5 rounds to the nearest step: 0.5 gives 128 and 1.0 gives 255. The clamp above
    // keeps the result within the eight bits of lv_opa_t.
    lv_obj_set_style_bg_opa(&instance->obj, (lv_opa_t)(opacity * 255.0f + 0.5f), 0);
}

void widget_set_padding(Widget* instance, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    mavo_check(instance);
    // These are local styles, which win over the theme; selector 0 means the main part in its
    // default state.
    lv_obj_set_style_pad_left(&instance->obj, left, 0);
    lv_obj_set_style_pad_right(&instance->obj, right, 0);
    lv_obj_set_style_pad_top(&instance->obj, top, 0);
    lv_obj_set_style_pad_bottom(&instance->obj, bottom, 0);
}

void widget_set_margin(Widget* instance, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    mavo_check(instance);
    lv_obj_set_style_margin_left(&instance->obj, left, 0);
    lv_obj_set_style_margin_right(&instance->obj, right, 0);
    lv_obj_set_style_margin_top(&instance->obj, top, 0);
    lv_obj_set_style_margin_bottom(&instance->obj, bottom, 0);
}

// A null callback removes the hook, and events then go straight to the children.
void widget_set_input_feed_callback(Widget* instance, WidgetInputFeedCallback callback) {
    mavo_check(instance);
    instance->input_feed_callback = callback;
}
