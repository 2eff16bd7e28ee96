// The submenu widget and its item classes.

#include "applications/services/gui/modules/submenu.h"

#include "lib/mavo/core/check.h"

namespace {

// Runs a simple list of choices on the shared widget list, with a cursor in front of each label.
// The widget's input callback offers an event to list navigation and then turns a short OK press
// into a call of the focused item's callback. The focus group decides which item is selected, for
// input as well as for the index getter and setter. Items must therefore be added through the add
// function, which fills in the fields that the input and focus handlers read.
SubmenuItem* focused_item(Submenu* submenu) { return (SubmenuItem*)lv_group_get_focused(submenu->group); }

bool submenu_input(Widget* widget, const InputEvent* event) {
    Submenu* submenu = (Submenu*)widget;
    // Navigation comes first; an event it takes never reaches the OK handling.
    if(widget_list_navigate(submenu, event)) return true;
    SubmenuItem* item = focused_item(submenu);
    if(event->key == InputKeyOk && event->type == InputTypeShort && item) {
        // The callback gets the number given when the item was added, not its place in the list.
        // Nothing reads the item after the call.
        if(item->callback) item->callback(item->context, item->index);
        return true;
    }
    return false;
}

void submenu_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    SubmenuItem* item = (SubmenuItem*)lv_event_get_current_target(e);
    // A single field is passed as an array of one, so the count must stay 1.
    widget_list_item_pass_focus(e, &item->cursor, 1);
}

// Adds no data or behavior to the toolkit's label; its own class lets a theme style the cursor
// apart from the item's text.
const lv_obj_class_t submenu_cursor_class = {
    .base_class = &lv_label_class, .constructor_cb = nullptr, .destructor_cb = nullptr, .event_cb = nullptr,
    .name = "submenu-cursor", .width_def = LV_SIZE_CONTENT, .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE, .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE, .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

}  // namespace

const lv_obj_class_t submenu_class = {
    .base_class = &widget_class,
    .constructor_cb = [](const lv_obj_class_t*, lv_obj_t* obj) { widget_list_construct(obj); },
    .destructor_cb = [](const lv_obj_class_t*, lv_obj_t* obj) { widget_list_destruct(obj); },
    .event_cb = nullptr,
    .name = "widget-submenu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(Submenu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// No destructor is needed: the cursor and the label are child objects, which the toolkit deletes
// with the item.
const lv_obj_class_t submenu_item_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = [](const lv_obj_class_t*, lv_obj_t* obj) { widget_list_item_construct(obj); },
    .destructor_cb = nullptr,
    .event_cb = submenu_item_event,
    .name = "submenu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(SubmenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Submenu* submenu_alloc(Widget* parent) {
    mavo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&submenu_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    Submenu* submenu = (Submenu*)obj;
    // Without this assignment the list would still be drawn, but its keys would not reach
    // submenu_input.
    submenu->widget.input_feed_callback = submenu_input;
    return submenu;
}

void submenu_free(Submenu* instance) {
    mavo_check(instance);
    lv_obj_delete(&instance->widget.obj);
}

Widget* submenu_get_base(Submenu* instance) {
    mavo_check(instance);
    return &instance->widget;
}

void submenu_add_item(Submenu* instance, const char* label, uint32_t index, SubmenuItemCallback callback, void* context) {
    mavo_check(instance);
    mavo_check(label);
    lv_obj_t* obj = lv_obj_class_create_obj(&submenu_item_class, &instance->widget.obj);
    lv_obj_class_init_obj(obj);
    SubmenuItem* item = (SubmenuItem*)obj;
    item->index = index;
    item->callback = callback;
    item->context = context;
    // Created before the label, so the layout places the cursor ahead of the text.
    item->cursor = widget_list_decoration(&submenu_cursor_class, obj, "\xE2\x96\xB9");
    item->label = lv_label_create(obj);
    // The toolkit's label copies the text, so the caller's string need not outlive this call.
    lv_label_set_text(item->label, label);
    // A long label wraps onto further lines, and the item, whose height follows its content, grows
    // with it.
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
    lv_obj_set_flex_grow(item->label, 1);
    widget_list_add_item(instance, obj);
}

void submenu_reset(Submenu* instance) {
    mavo_check(instance);
    widget_list_reset(instance);
}

uint32_t submenu_get_selected_item_index(Submenu* instance) {
    mavo_check(instance);
    SubmenuItem* item = focused_item(instance);
    // Gives 0 when nothing is focused, the same result as for an item numbered 0.
    return item ? item->index : 0;
}

void submenu_set_selected_item_index(Submenu* instance, uint32_t index) {
    mavo_check(instance);
    // Walks the group in order and stops at the first match, so of several items with the same
    // number the earliest gets the focus. An unknown number changes nothing.
    for(uint32_t i = 0; i < lv_group_get_obj_count(instance->group); i++) {
        SubmenuItem* item = (SubmenuItem*)lv_group_get_obj_by_index(instance->group, i);
        if(item->index == index) {
            lv_group_focus_obj(&item->obj);
            return;
        }
    }
}
