// Focus moves set the focused state (and the edited state while editing) and scroll the newly
// focused object into view when it asks for that.

#include "platform/lvgl/lv_group.h"

#include "platform/lvgl/lv_mem.h"
#include "platform/lvgl/lv_obj_private.h"

struct _lv_group_t {
    lv_obj_t** objs;
    uint32_t count;
    int32_t focused;  // -1: none
    bool wrap;
    bool editing;
};

namespace {

void set_focus(lv_group_t* group, int32_t index) {
    if(index == group->focused) return;
    if(group->focused >= 0) {
        lv_obj_t* old = group->objs[group->focused];
        group->focused = -1;
        lv_obj_remove_state(old, LV_STATE_FOCUSED | LV_STATE_EDITED);
        lv_obj_send_event(old, LV_EVENT_DEFOCUSED, group);
    }
    if(index < 0 || index >= (int32_t)group->count) return;
    group->focused = index;
    lv_obj_t* obj = group->objs[index];
    lv_obj_add_state(obj, group->editing ? (LV_STATE_FOCUSED | LV_STATE_EDITED) : LV_STATE_FOCUSED);
    if(lv_obj_send_event(obj, LV_EVENT_FOCUSED, group) != LV_RESULT_OK) return;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
}

int32_t index_of(const lv_group_t* group, const lv_obj_t* obj) {
    for(uint32_t i = 0; i < group->count; i++) {
        if(group->objs[i] == obj) return (int32_t)i;
    }
    return -1;
}

void step(lv_group_t* group, int32_t direction) {
    if(group->count == 0) return;
    int32_t next = group->focused < 0 ? 0 : group->focused + direction;
    if(next < 0) next = group->wrap ? (int32_t)group->count - 1 : 0;
    if(next >= (int32_t)group->count) next = group->wrap ? 0 : (int32_t)group->count - 1;
    set_focus(group, next);
}

}  // namespace

lv_group_t* lv_group_create(void) {
    lv_group_t* group = (lv_group_t*)lv_malloc(sizeof(lv_group_t));
    group->focused = -1;
    group->wrap = true;
    return group;
}

void lv_group_delete(lv_group_t* group) {
    if(!group) return;
    lv_group_remove_all_objs(group);
    lv_free(group);
}

void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
    if(obj->group) lv_group_remove_obj(obj);
    group->objs = (lv_obj_t**)lv_realloc(group->objs, (group->count + 1) * sizeof(lv_obj_t*));
    group->objs[group->count++] = obj;
    obj->group = group;
    // The first member takes the focus.
    if(group->focused < 0) set_focus(group, 0);
}

void lv_group_remove_obj(lv_obj_t* obj) {
    lv_group_t* group = obj->group;
    if(!group) return;
    int32_t index = index_of(group, obj);
    if(index < 0) return;
    if(group->focused == index) {
        group->focused = -1;
        if(!obj->is_deleting) lv_obj_remove_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED);
    } else if(group->focused > index) {
        group->focused--;
    }
    for(uint32_t i = (uint32_t)index; i + 1 < group->count; i++) group->objs[i] = group->objs[i + 1];
    group->count--;
    obj->group = nullptr;
    if(group->count == 0) {
        lv_free(group->objs);
        group->objs = nullptr;
    }
}

void lv_group_remove_all_objs(lv_group_t* group) {
    while(group->count > 0) lv_group_remove_obj(group->objs[group->count - 1]);
}

void lv_group_focus_obj(lv_obj_t* obj) {
    if(obj && obj->group) set_focus(obj->group, index_of(obj->group, obj));
}

void lv_group_focus_next(lv_group_t* group) { step(group, 1); }
void lv_group_focus_prev(lv_group_t* group) { step(group, -1); }

lv_obj_t* lv_group_get_focused(const lv_group_t* group) {
    return group && group->focused >= 0 ? group->objs[group->focused] : nullptr;
}

uint32_t lv_group_get_obj_count(const lv_group_t* group) { return group->count; }
lv_obj_t* lv_group_get_obj_by_index(const lv_group_t* group, uint32_t index) {
    return index < group->count ? group->objs[index] : nullptr;
}
void lv_group_set_wrap(lv_group_t* group, bool wrap) { group->wrap = wrap; }
bool lv_group_get_wrap(const lv_group_t* group) { return group->wrap; }

void lv_group_set_editing(lv_group_t* group, bool editing) {
    group->editing = editing;
    lv_obj_t* focused = lv_group_get_focused(group);
    if(!focused) return;
    if(editing) lv_obj_add_state(focused, LV_STATE_EDITED);
    else lv_obj_remove_state(focused, LV_STATE_EDITED);
}

bool lv_group_get_editing(const lv_group_t* group) { return group->editing; }

lv_result_t lv_group_send_data(lv_group_t* group, uint32_t c) {
    lv_obj_t* focused = lv_group_get_focused(group);
    return focused ? lv_obj_send_event(focused, LV_EVENT_KEY, &c) : LV_RESULT_INVALID;
}

lv_group_t* lv_obj_get_group(const lv_obj_t* obj) { return obj->group; }
