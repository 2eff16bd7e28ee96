#pragma once

// Focus groups: an ordered set of objects of which one has the focus; keys go to it.

#include <stdbool.h>
#include <stdint.h>

#include "platform/lvgl/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LV_KEY_UP = 17,
    LV_KEY_DOWN = 18,
    LV_KEY_RIGHT = 19,
    LV_KEY_LEFT = 20,
    LV_KEY_ESC = 27,
    LV_KEY_ENTER = 10,
    LV_KEY_NEXT = 9,
    LV_KEY_PREV = 11,
};

lv_group_t* lv_group_create(void);
void lv_group_delete(lv_group_t* group);
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
uint32_t lv_group_get_obj_count(const lv_group_t* group);
lv_obj_t* lv_group_get_obj_by_index(const lv_group_t* group, uint32_t index);
void lv_group_set_wrap(lv_group_t* group, bool wrap);
bool lv_group_get_wrap(const lv_group_t* group);
void lv_group_set_editing(lv_group_t* group, bool editing);
bool lv_group_get_editing(const lv_group_t* group);
// Sends the key to the focused object.
lv_result_t lv_group_send_data(lv_group_t* group, uint32_t c);
lv_group_t* lv_obj_get_group(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
