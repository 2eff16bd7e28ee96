#pragma once

// The menu widget: items with an icon, a label, a sub-label and an arrow; up and down move the
// focus, OK calls the focused item's callback with its index.

#include "applications/services/gui/modules/widget_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MenuItemCallback)(void* context, uint32_t index);

typedef WidgetList Menu;

typedef struct {
    lv_obj_t obj;
    lv_obj_t* icon;
    lv_obj_t* label;
    lv_obj_t* sub_label;
    lv_obj_t* arrow;
    uint32_t index;
    MenuItemCallback callback;
    void* context;
} MenuItem;

extern const lv_obj_class_t menu_class;
extern const lv_obj_class_t menu_item_class;

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* instance);
Widget* menu_get_base(Menu* instance);
// icon_source: an image descriptor or NULL; sub_label may be NULL.
void menu_add_item(Menu* instance, const char* label, const char* sub_label, const void* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context);
void menu_reset(Menu* instance);
uint32_t menu_get_selected_item_index(Menu* instance);
void menu_set_selected_item_index(Menu* instance, uint32_t index);

#ifdef __cplusplus
}
#endif
