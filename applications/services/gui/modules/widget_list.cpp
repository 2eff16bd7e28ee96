/*
 * Keeps rows in a flex column and in an LVGL focus group that the list record owns.
 * widget_list_construct creates the group, so it has to run before the calls that use it, and
 * widget_list_destruct deletes it. A key event goes to widget_list_navigate, which moves the focus
 * within the group; a row's event handler can then use widget_list_item_pass_focus to copy the
 * focus state to its labels. Positions follow the order in which rows joined the group.
 */
#include "applications/services/gui/modules/widget_list.h"

#include "lib/mavo/core/check.h"

void widget_list_construct(lv_obj_t* obj) {
    WidgetList* list = (WidgetList*)obj;
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    list->group = lv_group_create();
    // Without wrapping, Up on the first row and Down on the last leave the focus where it is.
    lv_group_set_wrap(list->group, false);
}

void widget_list_destruct(lv_obj_t* obj) {
    WidgetList* list = (WidgetList*)obj;
    lv_group_delete(list->group);
    list->group = nullptr;
}

bool widget_list_is_action(const InputEvent* event) {
    return event->type == InputTypeShort || event->type == InputTypeRepeat;
}

bool widget_list_navigate(WidgetList* list, const InputEvent* event) {
    if(!widget_list_is_action(event)) return false;
    if(event->key == InputKeyUp) lv_group_focus_prev(list->group);
    else if(event->key == InputKeyDown) lv_group_focus_next(list->group);
    else return false;
    return true;
}

void widget_list_add_item(WidgetList* list, lv_obj_t* item) { lv_group_add_obj(list->group, item); }

uint32_t widget_list_focused_position(const WidgetList* list) {
    lv_obj_t* focused = lv_group_get_focused(list->group);
    for(uint32_t i = 0; focused && i < lv_group_get_obj_count(list->group); i++) {
        if(lv_group_get_obj_by_index(list->group, i) == focused) return i;
    }
    return 0;
}

void widget_list_reset(WidgetList* list) {
    // The group is emptied first; otherwise deleting the focused row would push the focus on to a
    // row that is about to go as well.
    lv_group_remove_all_objs(list->group);
    lv_obj_clean(&list->widget.obj);
    lv_obj_scroll_to_y(&list->widget.obj, 0, LV_ANIM_OFF);
}

void widget_list_item_construct(lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

void widget_list_item_pass_focus(lv_event_t* e, lv_obj_t* const* decorations, uint32_t count) {
    lv_event_code_t code = lv_event_get_code(e);
    if(code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
    for(uint32_t i = 0; i < count; i++) {
        // Null entries are allowed, so a row can leave out a decoration.
        if(!decorations[i]) continue;
        if(code == LV_EVENT_FOCUSED) lv_obj_add_state(decorations[i], LV_STATE_FOCUSED);
        else lv_obj_remove_state(decorations[i], LV_STATE_FOCUSED);
    }
}

// class_p must derive from the LVGL label class, because the text is set through the label call.
lv_obj_t* widget_list_decoration(const lv_obj_class_t* class_p, lv_obj_t* parent, const char* text) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    lv_label_set_text(obj, text);
    return obj;
}
