// The menu widget and its item classes.

#include "applications/services/gui/modules/menu.h"

#include "lib/mavo/core/check.h"

namespace {

// Runs a vertical menu on top of the shared widget list, which holds the items in a focus group.
// Input enters through the widget's input callback: list navigation gets it first, then a short OK
// press goes to the focused item's callback. Focus changes travel the other way, from an item's
// event handler to its decorations. The group is the single record of the selection, so reading or
// setting the selected index goes through it.
void menu_constructor(const lv_obj_class_t*, lv_obj_t* obj) { widget_list_construct(obj); }
void menu_destructor(const lv_obj_class_t*, lv_obj_t* obj) { widget_list_destruct(obj); }

// Null when nothing has the focus, as in an empty menu. The cast needs the group to hold menu
// items and nothing else.
MenuItem* focused_item(Menu* menu) { return (MenuItem*)lv_group_get_focused(menu->group); }

bool menu_input(Widget* widget, const InputEvent* event) {
    Menu* menu = (Menu*)widget;
    if(widget_list_navigate(menu, event)) return true;
    MenuItem* item = focused_item(menu);
    // The press counts as handled even if the item has no callback; without a focused item it is
    // left to the caller.
    if(event->key == InputKeyOk && event->type == InputTypeShort && item) {
        // The item is not read again after the call, which matters if the callback resets the
        // menu.
        if(item->callback) item->callback(item->context, item->index);
        return true;
    }
    return false;
}

void menu_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    MenuItem* item = (MenuItem*)lv_event_get_current_target(e);
    // The main label is left out of this list. The count passed below must match the array. Some
    // pointers are still null during the item's first events, for instance when the icon is
    // created before the other two.
    lv_obj_t* decorations[] = {item->icon, item->sub_label, item->arrow};
    widget_list_item_pass_focus(e, decorations, 3);
}

}  // namespace

const lv_obj_class_t menu_class = {
    .base_class = &widget_class,
    .constructor_cb = menu_constructor,
    .destructor_cb = menu_destructor,
    .event_cb = nullptr,
    .name = "widget-menu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(Menu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Items derive from the plain object class, not the widget class, so they have no input callback
// of their own; keys reach them through the menu.
const lv_obj_class_t menu_item_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = [](const lv_obj_class_t*, lv_obj_t* obj) { widget_list_item_construct(obj); },
    .destructor_cb = nullptr,
    .event_cb = menu_item_event,
    .name = "menu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(MenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Behaves just like its base class. The separate class lets a theme tell the part apart, and an
// instance size of 0 makes the toolkit take the base's size.
static const lv_obj_class_t menu_icon_class = {
    .base_class = &lv_image_class, .constructor_cb = nullptr, .destructor_cb = nullptr, .event_cb = nullptr,
    .name = "menu-icon", .width_def = LV_SIZE_CONTENT, .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE, .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE, .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

static const lv_obj_class_t menu_sublabel_class = {
    .base_class = &lv_label_class, .constructor_cb = nullptr, .destructor_cb = nullptr, .event_cb = nullptr,
    .name = "menu-sublabel", .width_def = LV_SIZE_CONTENT, .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE, .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE, .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

static const lv_obj_class_t menu_arrow_class = {
    .base_class = &lv_label_class, .constructor_cb = nullptr, .destructor_cb = nullptr, .event_cb = nullptr,
    .name = "menu-arrow", .width_def = LV_SIZE_CONTENT, .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE, .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE, .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Menu* menu_alloc(Widget* parent) {
    mavo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&menu_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    Menu* menu = (Menu*)obj;
    // Set after initialization, because the constructor runs only the list's shared setup and
    // knows nothing of this handler.
    menu->widget.input_feed_callback = menu_input;
    return menu;
}

void menu_free(Menu* instance) {
    mavo_check(instance);
    lv_obj_delete(&instance->widget.obj);
}

Widget* menu_get_base(Menu* instance) {
    mavo_check(instance);
    return &instance->widget;
}

void menu_add_item(Menu* instance, const char* label, const char* sub_label, const void* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context) {
    mavo_check(instance);
    mavo_check(label);
    lv_obj_t* obj = lv_obj_class_create_obj(&menu_item_class, &instance->widget.obj);
    lv_obj_class_init_obj(obj);
    MenuItem* item = (MenuItem*)obj;
    item->index = index;
    item->callback = callback;
    item->context = context;

    // Children are laid out in the order they are created: icon, label, sub-label, arrow.
    item->icon = lv_obj_class_create_obj(&menu_icon_class, obj);
    lv_obj_class_init_obj(item->icon);
    lv_image_set_src(item->icon, icon_source);
    item->label = lv_label_create(obj);
    lv_label_set_text(item->label, label);
    // In a flex row the label takes the free width, which pushes the sub-label and the arrow to
    // the far edge.
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = widget_list_decoration(&menu_sublabel_class, obj, sub_label ? sub_label : "");
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_CLIP);
    item->arrow = widget_list_decoration(&menu_arrow_class, obj, "\xE2\x96\xB9");
    // Added last, so that if joining the list gives the item the focus, its event handler finds
    // the decorations in place.
    widget_list_add_item(instance, obj);
}

void menu_reset(Menu* instance) {
    mavo_check(instance);
    widget_list_reset(instance);
}

uint32_t menu_get_selected_item_index(Menu* instance) {
    mavo_check(instance);
    MenuItem* item = focused_item(instance);
    // An empty menu gives 0, which a caller cannot tell from an item whose index is 0.
    return item ? item->index : 0;
}

void menu_set_selected_item_index(Menu* instance, uint32_t index) {
    mavo_check(instance);
    // The index is the caller's number, not a position. With items numbered 5, 9, 9, asking for 9
    // focuses the second item, and asking for 7 leaves the focus alone.
    for(uint32_t i = 0; i < lv_group_get_obj_count(instance->group); i++) {
        MenuItem* item = (MenuItem*)lv_group_get_obj_by_index(instance->group, i);
        if(item->index == index) {
            lv_group_focus_obj(&item->obj);
            return;
        }
    }
}
