// The label widget. Its inner toolkit label follows the widget's size rule: content-sized when
// the widget is, otherwise filling it.

#include "applications/services/gui/modules/label.h"

#include <stdarg.h>

#include "lib/mavo/core/check.h"

namespace {

// Shows text through an inner toolkit label that borrows the widget's own string instead of
// copying it. Construction makes both and ties them together; the text setters change the string
// and then hand its pointer to the label again. Spacing, alignment and long-text mode go to the
// inner label, while size is set on the outer widget and passed inwards by the size-changed
// handler.
void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = (Label*)obj;
    label->label = lv_label_create(obj);
    label->text = mavo_string_alloc();
    lv_label_set_text_static(label->label, mavo_string_get_cstr(label->text));
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = (Label*)obj;
    // The toolkit deletes children before it runs this destructor, so the inner label that
    // borrowed the string is already gone.
    mavo_string_free(label->text);
    label->text = nullptr;
    label->label = nullptr;
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED) return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    Label* label = (Label*)obj;
    // A percentage of a content-sized parent would be circular, so the inner label is
    // content-sized on that axis too. Width and height are decided separately: a fixed width with
    // content height gives 100% and content.
    int32_t width = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : LV_PCT(100);
    int32_t height = lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : LV_PCT(100);
    // Writing a size starts another layout, which could raise this event again, so an unchanged
    // size is not written.
    if(lv_obj_get_style_width(label->label, LV_PART_MAIN) != width) lv_obj_set_width(label->label, width);
    if(lv_obj_get_style_height(label->label, LV_PART_MAIN) != height) lv_obj_set_height(label->label, height);
}

// Must follow each change of the string: it fetches the pointer anew, in case the buffer has
// moved, and makes the label measure and redraw its text.
void show(Label* instance) { lv_label_set_text_static(instance->label, mavo_string_get_cstr(instance->text)); }

}  // namespace

const lv_obj_class_t label_class = {
    .base_class = &widget_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(Label),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Label* label_alloc(Widget* parent) {
    mavo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&label_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return (Label*)obj;
}

void label_free(Label* instance) {
    mavo_check(instance);
    lv_obj_delete(&instance->widget.obj);
}

Widget* label_get_base(Label* instance) {
    mavo_check(instance);
    return &instance->widget;
}

void label_set_text(Label* instance, const char* text) {
    mavo_check(instance);
    mavo_check(text);
    mavo_string_set_str(instance->text, text);
    show(instance);
}

void label_set_text_fmt(Label* instance, const char* fmt, ...) {
    mavo_check(instance);
    mavo_check(fmt);
    va_list args;
    va_start(args, fmt);
    mavo_string_vprintf(instance->text, fmt, args);
    va_end(args);
    show(instance);
}

void label_set_line_spacing(Label* instance, int32_t spacing) {
    mavo_check(instance);
    lv_obj_set_style_text_line_space(instance->label, spacing, 0);
}

void label_set_text_align(Label* instance, TextAlign align) {
    mavo_check(instance);
    // Past this check the value is cast directly, so the enum must keep the toolkit's order of
    // auto, left, center, right.
    mavo_check((unsigned)align < TextAlignMax);
    lv_obj_set_style_text_align(instance->label, (lv_text_align_t)align, 0);
}

void label_set_long_content_mode(Label* instance, LabelLongContentMode mode, uint32_t duration) {
    mavo_check(instance);
    mavo_check((unsigned)mode < LabelLongContentModeCount);
    (void)duration;
    // Indexed by the mode, so the entries must stay in the order of LabelLongContentMode; mode 4,
    // for example, picks clipping.
    static const lv_label_long_mode_t modes[] = {LV_LABEL_LONG_WRAP, LV_LABEL_LONG_DOT, LV_LABEL_LONG_SCROLL,
                                                 LV_LABEL_LONG_SCROLL_CIRCULAR, LV_LABEL_LONG_CLIP};
    lv_label_set_long_mode(instance->label, modes[mode]);
}
