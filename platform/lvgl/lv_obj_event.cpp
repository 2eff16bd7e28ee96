// Event delivery. Each event under way is on a chain; deleting an object marks its entries, so a
// callback that deletes its own object ends the delivery safely.

#include "platform/lvgl/lv_event.h"

#include "platform/lvgl/lv_mem.h"
#include "platform/lvgl/lv_obj_private.h"

namespace {

// Delivers an event first to the object's class handler and then to its registered callbacks in
// the order they were added. Each delivery keeps its event on the stack and links it to the one it
// interrupted, with this pointer at the innermost, so nested sends form a chain. Marking a deleted
// object's entries on that chain lets every delivery still running for it stop before touching the
// object again.
lv_event_t* events_under_way;

}  // namespace

void lv_event_mark_deleted(lv_obj_t* obj) {
    for(lv_event_t* e = events_under_way; e; e = e->prev) {
        if(e->current_target == obj || e->original_target == obj) e->deleted = 1;
    }
}

// Runs one handler, not the whole chain. A null class starts at the object's own class; a handler
// passes the class it was given to hand the event on to its base.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The next class up the chain that has a handler.
    const lv_obj_class_t* base = class_p ? class_p->base_class : e->current_target->class_p;
    while(base && !base->event_cb) base = base->base_class;
    if(!base) return LV_RESULT_OK;
    base->event_cb(base, e);
    // On LV_RESULT_INVALID the object is gone and the caller must not use it.
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t code, void* param) {
    if(!obj) return LV_RESULT_INVALID;
    lv_event_t e = {};
    e.current_target = obj;
    e.original_target = obj;
    e.code = code;
    e.param = param;
    // The event lives in this stack frame, so it must be taken off the chain before the function
    // returns.
    e.prev = events_under_way;
    events_under_way = &e;

    lv_result_t result = lv_obj_event_base(nullptr, &e);
    // The result is tested before event_cnt is read, since after a deletion the object's memory
    // must not be touched.
    for(uint32_t i = 0; result == LV_RESULT_OK && !e.stop_processing && i < obj->event_cnt; i++) {
        // Copied because the callback may register another one, and the reallocation can move the
        // array.
        lv_obj_event_dsc_t dsc = obj->events[i];
        if(dsc.filter != LV_EVENT_ALL && dsc.filter != code) continue;
        e.user_data = dsc.user_data;
        dsc.cb(&e);
        if(e.deleted) result = LV_RESULT_INVALID;
    }

    events_under_way = e.prev;
    if(e.deleted) result = LV_RESULT_INVALID;
    return result;
}

void lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
    obj->events = (lv_obj_event_dsc_t*)lv_realloc(obj->events, (obj->event_cnt + 1) * sizeof(lv_obj_event_dsc_t));
    obj->events[obj->event_cnt++] = lv_obj_event_dsc_t{cb, filter, user_data};
}

bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t cb) {
    for(uint32_t i = 0; i < obj->event_cnt; i++) {
        // Only the first match is removed; a callback registered twice stays once.
        if(obj->events[i].cb != cb) continue;
        for(uint32_t k = i; k + 1 < obj->event_cnt; k++) obj->events[k] = obj->events[k + 1];
        obj->event_cnt--;
        return true;
    }
    return false;
}

lv_obj_t* lv_event_get_target(lv_event_t* e) { return e->original_target; }
lv_obj_t* lv_event_get_current_target(lv_event_t* e) { return e->current_target; }
lv_event_code_t lv_event_get_code(lv_event_t* e) { return e->code; }
void* lv_event_get_param(lv_event_t* e) { return e->param; }
void* lv_event_get_user_data(lv_event_t* e) { return e->user_data; }
lv_layer_t* lv_event_get_layer(lv_event_t* e) { return (lv_layer_t*)e->param; }
// The parameter must point to a 32-bit key; without one the key is 0.
uint32_t lv_event_get_key(lv_event_t* e) { return e->param ? *(const uint32_t*)e->param : 0; }
// Checked before each registered callback. The class handler has already run by the time a
// callback can set it.
void lv_event_stop_processing(lv_event_t* e) { e->stop_processing = 1; }
