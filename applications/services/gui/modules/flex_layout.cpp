// The flex layout widget. A new child spans the layout across its flow: full width in a column,
// full height in a row.

#include "applications/services/gui/modules/flex_layout.h"

#include "lib/mavo/core/check.h"

namespace {

// Builds a flex container on the toolkit's object system. Allocation creates the object and picks
// its flow; later the toolkit's child-created event lets this handler stretch a new child. The
// flow in the object's main style is the state they share: the handler reads it, and the wrap and
// reverse setters rewrite its bits. The handler matches the plain row and column values only, so a
// child added after wrap or reverse is set keeps its own size.
void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first; any result but OK means the object may be gone, so
    // nothing below may touch it.
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    // Events can bubble up from descendants; comparing the target with this object keeps
    // grandchildren from being resized.
    if(lv_event_get_code(e) != LV_EVENT_CHILD_CREATED || lv_event_get_target(e) != obj) return;
    lv_obj_t* child = (lv_obj_t*)lv_event_get_param(e);
    uint32_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    if(flow == LV_FLEX_FLOW_COLUMN) lv_obj_set_width(child, LV_PCT(100));
    else if(flow == LV_FLEX_FLOW_ROW) lv_obj_set_height(child, LV_PCT(100));
}

void set_flow_bit(FlexLayout* instance, uint32_t bit, bool on) {
    uint32_t flow = lv_obj_get_style_flex_flow(&instance->widget.obj, LV_PART_MAIN);
    // Changes one bit and keeps the direction: a column (1) with the wrap bit (4) becomes 5, and
    // clearing that bit gives 1 again.
    flow = on ? (flow | bit) : (flow & ~bit);
    lv_obj_set_flex_flow(&instance->widget.obj, (lv_flex_flow_t)flow);
}

}  // namespace

const lv_obj_class_t flex_layout_class = {
    .base_class = &widget_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = flex_layout_event,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(FlexLayout),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    mavo_check(parent);
    // The unsigned cast lets one comparison reject negative values too: -1 turns into a huge
    // number.
    mavo_check((unsigned)type < FlexLayoutTypeMax);
    lv_obj_t* obj = lv_obj_class_create_obj(&flex_layout_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    // The type's values are the toolkit's row and column flows.
    lv_obj_set_flex_flow(obj, (lv_flex_flow_t)type);
    return (FlexLayout*)obj;
}

void flex_layout_free(FlexLayout* instance) {
    mavo_check(instance);
    // The toolkit deletes the children along with the object, so pointers to them are dead after
    // this.
    lv_obj_delete(&instance->widget.obj);
}

Widget* flex_layout_get_base(FlexLayout* instance) {
    mavo_check(instance);
    return &instance->widget;
}

void flex_layout_set_spacing(FlexLayout* instance, int32_t spacing) {
    mavo_check(instance);
    // Row padding is the gap between children in a column, column padding the gap in a row;
    // setting both keeps the spacing right for either flow.
    lv_obj_set_style_pad_row(&instance->widget.obj, spacing, 0);
    lv_obj_set_style_pad_column(&instance->widget.obj, spacing, 0);
}

void flex_layout_set_align(FlexLayout* instance, FlexLayoutAlign main_place_align, FlexLayoutAlign cross_place_align,
                           FlexLayoutAlign track_cross_place_align) {
    mavo_check(instance);
    mavo_check(main_place_align < FlexLayoutAlignMax && cross_place_align < FlexLayoutAlignMax &&
               track_cross_place_align < FlexLayoutAlignMax);
    // The same order as the toolkit's placements.
    lv_obj_set_flex_align(&instance->widget.obj, (lv_flex_align_t)main_place_align, (lv_flex_align_t)cross_place_align,
                          (lv_flex_align_t)track_cross_place_align);
}

void flex_layout_set_wrap(FlexLayout* instance, bool wrap) {
    mavo_check(instance);
    set_flow_bit(instance, LV_FLEX_WRAP, wrap);
}

void flex_layout_set_reverse(FlexLayout* instance, bool reverse) {
    mavo_check(instance);
    set_flow_bit(instance, LV_FLEX_REVERSE, reverse);
}

void flex_layout_set_child_widget_grow(FlexLayout* instance, Widget* child, uint8_t grow) {
    mavo_check(instance);
    mavo_check(child);
    // Grow is read by the direct parent's layout. With 90 free pixels, children with grow 1 and 2
    // get 30 and 60; grow 0 turns growing off.
    mavo_check(lv_obj_get_parent(&child->obj) == &instance->widget.obj);
    lv_obj_set_flex_grow(&child->obj, grow);
}
