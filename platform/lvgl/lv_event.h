#pragma once

// Events: every object's class handler sees them first, then the callbacks added to it.

#include <stdint.h>

#include "platform/lvgl/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_EVENT_ALL = 0,
    LV_EVENT_KEY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,
    LV_EVENT_STATE_CHANGED,
    LV_EVENT_LAST,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

struct _lv_event_t {
    lv_obj_t* current_target;
    lv_obj_t* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    lv_event_t* prev;  // the event this one was sent from, for deletion tracking
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
};

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t code, void* param);
// For a class's event handler: passes the event on to the base class of `class_p`.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);
void lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t cb, lv_event_code_t filter, void* user_data);
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t cb);

lv_obj_t* lv_event_get_target(lv_event_t* e);
lv_obj_t* lv_event_get_current_target(lv_event_t* e);
lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
lv_layer_t* lv_event_get_layer(lv_event_t* e);
uint32_t lv_event_get_key(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);

// Deleting an object marks the events that are under way for it.
void lv_event_mark_deleted(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
