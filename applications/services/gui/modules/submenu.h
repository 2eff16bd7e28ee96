#pragma once

// The submenu widget: items with a cursor and a label; up and down move the focus, OK calls the
// focused item's callback with its index.

#include "applications/services/gui/modules/widget_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*SubmenuItemCallback)(void* context, uint32_t index);

typedef WidgetList Submenu;

typedef struct {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* label;
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
} SubmenuItem;

extern const lv_obj_class_t submenu_class;
extern const lv_obj_class_t submenu_item_class;

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* instance);
Widget* submenu_get_base(Submenu* instance);
void submenu_add_item(Submenu* instance, const char* label, uint32_t index, SubmenuItemCallback callback, void* context);
void submenu_reset(Submenu* instance);
uint32_t submenu_get_selected_item_index(Submenu* instance);
void submenu_set_selected_item_index(Submenu* instance, uint32_t index);

#ifdef __cplusplus
}
#endif
