// Scrolling moves an object's children. Scrolls are immediate: a scroll animation ends in the
// same call that starts it, so the scroll-begin, scroll and scroll-end events come together.

#include "platform/lvgl/lv_display_private.h"
#include "platform/lvgl/lv_layout_private.h"

namespace {

// How far the content can scroll: its extent less the visible height, and never below 0. An extent
// of 300 in a height of 200 gives 100; content that fits gives 0, so the clamp in
// lv_obj_scroll_to_y leaves it at the top.
int32_t max_scroll_y(const lv_obj_t* obj) {
    int32_t over = lv_obj_get_content_extent_y(obj) - lv_obj_get_content_height(obj);
    return over > 0 ? over : 0;
}

// Stores the offsets as given, since lv_obj_scroll_to_y clamps before it calls. An unchanged
// position returns early and sends no events. Handlers of the begin event still read the old
// offsets; those of the scroll and end events read the new ones.
void scroll_to(lv_obj_t* obj, int32_t x, int32_t y) {
    if(x == obj->scroll_x && y == obj->scroll_y) return;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr);
    obj->scroll_x = x;
    obj->scroll_y = y;
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
    lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

// Works in content coordinates and returns the scroll offset to use. With start 250, size 40, view
// 100 and current 0, end gives 190 and center gives 250 + 20 - 50 = 220. Without snapping it moves
// as little as possible: 290 lies below 100, so the result is also 190, while an item already in
// view keeps the current offset.
int32_t snapped_target(lv_scroll_snap_t snap, int32_t start, int32_t size, int32_t view, int32_t current) {
    switch(snap) {
    case LV_SCROLL_SNAP_START: return start;
    case LV_SCROLL_SNAP_END: return start + size - view;
    case LV_SCROLL_SNAP_CENTER: return start + size / 2 - view / 2;
    default:
        if(start < current) return start;
        if(start + size > current + view) return start + size - view;
        return current;
    }
}

}  // namespace

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    obj->scrollbar_mode = (uint8_t)mode;
    lv_obj_invalidate(obj);
}
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) { return (lv_scrollbar_mode_t)obj->scrollbar_mode; }
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) { obj->scroll_snap_x = (uint8_t)align; }
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) { obj->scroll_snap_y = (uint8_t)align; }
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) { return obj->scroll_x; }
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) { return obj->scroll_y; }

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim) {
    (void)anim;
    // The limit below is computed from laid-out sizes, so pending layout changes have to be
    // applied first.
    lv_obj_update_layout(obj);
    int32_t max = max_scroll_y(obj);
    scroll_to(obj, obj->scroll_x, y < 0 ? 0 : y > max ? max : y);
}

// Deltas say how the content moves, so they are subtracted: at scroll_y 50 a dy of 20 moves the
// content down and leaves 30.
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim) {
    (void)anim;
    scroll_to(obj, obj->scroll_x - dx, obj->scroll_y - dy);
}

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim) {
    lv_obj_t* parent = obj->parent;
    if(!parent || !lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE)) return;
    lv_obj_update_layout(obj);
    int32_t view = lv_obj_get_content_height(parent);
    // y_rel is measured before scrolling, so it compares directly with scroll_y and needs no
    // correction for the current offset.
    int32_t target = snapped_target((lv_scroll_snap_t)parent->scroll_snap_y, obj->y_rel, obj->h, view, parent->scroll_y);
    lv_obj_scroll_to_y(parent, target, anim);
}

// Works from the inside out: each step brings one ancestor into view within its own parent, up to
// the root.
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim) {
    for(lv_obj_t* o = obj; o && o->parent; o = o->parent) lv_obj_scroll_to_view(o, anim);
}
