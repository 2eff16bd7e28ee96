#pragma once

// What the menu, submenu and variable item list share: a column of items with one focus group,
// and the items' row layout that passes focus on to their decorations.

#include "applications/services/gui/modules/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

// The list widgets start with this record.
typedef struct {
    Widget widget;
    lv_group_t* group;
} WidgetList;

void widget_list_construct(lv_obj_t* obj);
void widget_list_destruct(lv_obj_t* obj);
// Up and down move the focus; true when the event was one of them.
bool widget_list_navigate(WidgetList* list, const InputEvent* event);
// A key that acts: a short press or a repeat.
bool widget_list_is_action(const InputEvent* event);
void widget_list_add_item(WidgetList* list, lv_obj_t* item);
// The focused item's position in the list, or 0 without items.
uint32_t widget_list_focused_position(const WidgetList* list);
void widget_list_reset(WidgetList* list);

void widget_list_item_construct(lv_obj_t* obj);
// Sets or clears the focused state of the decorations when the item gains or loses focus.
void widget_list_item_pass_focus(lv_event_t* e, lv_obj_t* const* decorations, uint32_t count);
// A label child of a decoration class with a text.
lv_obj_t* widget_list_decoration(const lv_obj_class_t* class_p, lv_obj_t* parent, const char* text);

#ifdef __cplusplus
}
#endif
