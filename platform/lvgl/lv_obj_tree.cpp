// The object tree: deletion of subtrees (children first, destructors from the class up), child
// order, and the way from an object to its screen and display.

#include "platform/lvgl/lv_display_private.h"
#include "platform/lvgl/lv_group.h"
#include "platform/lvgl/lv_mem.h"
#include "platform/lvgl/lv_obj_private.h"

namespace {

// Closes the gap by shifting, so the remaining siblings keep their order. The array is freed with
// the last child, leaving children null whenever the count drops to 0 here.
void unlink_from_parent(lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if(!parent) return;
    for(uint32_t i = 0; i < parent->child_cnt; i++) {
        if(parent->children[i] != obj) continue;
        for(uint32_t k = i; k + 1 < parent->child_cnt; k++) parent->children[k] = parent->children[k + 1];
        parent->child_cnt--;
        break;
    }
    if(parent->child_cnt == 0) {
        lv_free(parent->children);
        parent->children = nullptr;
    }
}

// Tears down one subtree, children first. Each recursive call unlinks its object from this one,
// which is what ends the loop; taking the last child avoids shifting the others. The delete event
// goes out while the object still has its parent, styles and user data.
void destroy(lv_obj_t* obj) {
    // Set before any handler runs: a nested lv_obj_delete on this object then returns at once, and
    // lv_obj_remove_style_all stays silent.
    obj->is_deleting = true;
    lv_event_mark_deleted(obj);
    while(obj->child_cnt > 0) destroy(obj->children[obj->child_cnt - 1]);

    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    if(obj->group) lv_group_remove_obj(obj);
    // Runs from the most derived class to the base, so a derived destructor can still use what its
    // base class set up.
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c->destructor_cb) c->destructor_cb(c, obj);
    }
    unlink_from_parent(obj);
    lv_display_forget_obj(obj);
    lv_obj_remove_style_all(obj);
    lv_free(obj->events);
    lv_free(obj);
}

}  // namespace

// Null and objects already being deleted are ignored. The area is invalidated and the layout
// marked while the object still exists, and the parent is saved because obj is freed before the
// events are sent.
void lv_obj_delete(lv_obj_t* obj) {
    if(!obj || obj->is_deleting) return;
    lv_obj_t* parent = obj->parent;
    lv_obj_invalidate(obj);
    lv_obj_mark_layout_as_dirty(obj);
    destroy(obj);
    if(parent) {
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

// Goes through lv_obj_delete, so obj receives both child events once for each child removed.
void lv_obj_clean(lv_obj_t* obj) {
    while(obj->child_cnt > 0) lv_obj_delete(obj->children[obj->child_cnt - 1]);
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) { return obj ? obj->parent : nullptr; }

// Negative indexes count from the end: with three children, -1 gives index 2 and -4 gives null.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t index) {
    int32_t count = (int32_t)obj->child_cnt;
    if(index < 0) index += count;
    if(index < 0 || index >= count) return nullptr;
    return obj->children[index];
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) { return obj ? obj->child_cnt : 0; }

// Gives -1 for an object without a parent.
int32_t lv_obj_get_index(const lv_obj_t* obj) {
    if(!obj->parent) return -1;
    for(uint32_t i = 0; i < obj->parent->child_cnt; i++) {
        if(obj->parent->children[i] == obj) return (int32_t)i;
    }
    return -1;
}

// Negative indexes count from the end and the result is clamped to the list. The siblings between
// the old and new places shift by one: moving A to index 2 in A B C D gives B C A D. The event
// carries the moved object as its parameter.
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    lv_obj_t* parent = obj->parent;
    if(!parent) return;
    int32_t count = (int32_t)parent->child_cnt;
    if(index < 0) index += count;
    if(index < 0) index = 0;
    if(index >= count) index = count - 1;
    int32_t from = lv_obj_get_index(obj);
    while(from < index) {
        parent->children[from] = parent->children[from + 1];
        from++;
    }
    while(from > index) {
        parent->children[from] = parent->children[from - 1];
        from--;
    }
    parent->children[index] = obj;
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(parent);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
}

void lv_obj_move_foreground(lv_obj_t* obj) { lv_obj_move_to_index(obj, -1); }
void lv_obj_move_background(lv_obj_t* obj) { lv_obj_move_to_index(obj, 0); }

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    while(obj->parent) obj = obj->parent;
    return (lv_obj_t*)obj;
}

// Only roots have the display field set, hence the climb to the screen first.
lv_display_t* lv_obj_get_display(const lv_obj_t* obj) { return lv_obj_get_screen(obj)->display; }

bool lv_obj_is_valid(const lv_obj_t* obj) { return obj && !obj->is_deleting; }

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) { obj->user_data = user_data; }
void* lv_obj_get_user_data(lv_obj_t* obj) { return obj->user_data; }

void lv_obj_add_flag(lv_obj_t* obj, uint32_t flag) {
    // Before hiding: a hidden object invalidates nothing.
    lv_obj_invalidate(obj);
    obj->flags |= flag;
    if(flag & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT)) lv_obj_mark_layout_as_dirty(obj);
}

// The reverse order of lv_obj_add_flag: the flag is cleared first, because an object that is still
// hidden would invalidate nothing.
void lv_obj_remove_flag(lv_obj_t* obj, uint32_t flag) {
    obj->flags &= ~flag;
    if(flag & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT)) lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

// True only if every bit of the mask is set, so a combined mask does not test for either one.
bool lv_obj_has_flag(const lv_obj_t* obj, uint32_t flag) { return (obj->flags & flag) == flag; }

// A new state can change which styles match, so it is reported as an unspecified style change. The
// state is stored first so that look-ups made by handlers see it; setting the same state again
// sends nothing.
static void set_state(lv_obj_t* obj, lv_state_t state) {
    if(obj->state == state) return;
    obj->state = state;
    lv_obj_report_style_change(obj, LV_STYLE_PROP_INV);
    lv_obj_send_event(obj, LV_EVENT_STATE_CHANGED, nullptr);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) { set_state(obj, obj->state | state); }
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) { set_state(obj, obj->state & ~state); }
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) { return (obj->state & state) == state; }
lv_state_t lv_obj_get_state(const lv_obj_t* obj) { return obj->state; }
