// The base object class: creation, its own drawing (background and border), the redraw walk
// and invalidation.

#include "platform/lvgl/lv_obj.h"

#include "platform/lvgl/lv_display_private.h"
#include "platform/lvgl/lv_draw.h"
#include "platform/lvgl/lv_layout_private.h"
#include "platform/lvgl/lv_obj_private.h"

namespace {

// Provides the base class's look and the two walks that connect objects to the screen.
// Invalidation goes up the tree, trimming an area by each clipping parent before the display gets
// it; redrawing goes down the tree, narrowing the layer's clip area and sending draw events before
// and after the children. The base event handler answers those events with the background and
// border first and the scrollbar last. Both walks depend on coordinates from the layout pass and
// ignore objects it has not placed yet.
void draw_scrollbar(lv_obj_t* obj, lv_layer_t* layer) {
    lv_scrollbar_mode_t mode = (lv_scrollbar_mode_t)obj->scrollbar_mode;
    if(mode == LV_SCROLLBAR_MODE_OFF || !lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) return;
    int32_t width = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    lv_opa_t opa = lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR);
    if(width <= 0 || LV_COORD_IS_SPEC(width) || opa == LV_OPA_TRANSP) return;
    int32_t view = lv_obj_get_content_height(obj);
    int32_t extent = lv_obj_get_content_extent_y(obj);
    if(view <= 0 || (extent <= view && mode != LV_SCROLLBAR_MODE_ON)) return;
    if(extent < view) extent = view;
    int32_t track = lv_obj_get_height(obj);
    // The bar is to the track as the view is to the content: track 100, view 80 and extent 200
    // give a bar of 40. Scrolled by 60 of the possible 120, it starts at 60 * 60 / 120 = 30.
    int32_t bar = track * view / extent;
    if(bar < 1) bar = 1;
    int32_t max_scroll = extent - view;
    int32_t offset = max_scroll > 0 ? (track - bar) * obj->scroll_y / max_scroll : 0;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR);
    dsc.bg_opa = opa;
    lv_area_t area = {obj->coords.x2 - width + 1, obj->coords.y1 + offset, obj->coords.x2, obj->coords.y1 + offset + bar - 1};
    lv_draw_rect(layer, &dsc, &area);
}

void lv_obj_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    obj->flags |= LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ON_FOCUS;
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
}

void lv_obj_event(const lv_obj_class_t*, lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target(e);
    lv_layer_t* layer = lv_event_get_layer(e);
    if(e->code == LV_EVENT_DRAW_MAIN) {
        lv_opa_t opa = lv_obj_get_style_opa(obj, LV_PART_MAIN);
        lv_draw_rect_dsc_t dsc;
        lv_draw_rect_dsc_init(&dsc);
        dsc.bg_color = lv_obj_get_style_bg_color(obj, LV_PART_MAIN);
        // The object's overall opacity scales the background's own: 128 with 128 gives 128 * 128 /
        // 255 = 64.
        dsc.bg_opa = (lv_opa_t)(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN) * opa / 255);
        dsc.border_color = lv_obj_get_style_border_color(obj, LV_PART_MAIN);
        dsc.border_width = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
        dsc.border_opa = (lv_opa_t)(lv_obj_get_style_border_opa(obj, LV_PART_MAIN) * opa / 255);
        dsc.border_side = lv_obj_get_style_border_side(obj, LV_PART_MAIN);
        lv_draw_rect(layer, &dsc, &obj->coords);
    } else if(e->code == LV_EVENT_DRAW_POST) {
        // This event comes after the children are drawn, so the bar lies on top of them.
        draw_scrollbar(obj, layer);
    }
}

// The part of the area that shows: inside the display and every parent that clips.
bool visible_area(const lv_obj_t* obj, lv_area_t* area) {
    for(const lv_obj_t* o = obj; o; o = o->parent) {
        if(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN)) return false;
        // The area is narrowed in place. The object's own bounds are left out because the caller
        // has already applied them.
        if(o != obj && !lv_obj_has_flag(o, LV_OBJ_FLAG_OVERFLOW_VISIBLE) && !lv_area_intersect(area, area, &o->coords)) {
            return false;
        }
    }
    return true;
}

}  // namespace

const lv_obj_class_t lv_obj_class = {
    .base_class = nullptr,
    .constructor_cb = lv_obj_constructor,
    .destructor_cb = nullptr,
    .event_cb = lv_obj_event,
    .name = "obj",
    .width_def = 100,
    .height_def = 100,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    lv_display_t* disp = lv_obj_get_display(obj);
    // Before its first placement an object has no usable coordinates; lv_obj_layout_place
    // invalidates it once it has.
    if(!disp || !obj->layout_placed) return;
    lv_area_t shown = *area;
    if(!lv_area_intersect(&shown, &shown, &obj->coords)) return;
    if(visible_area(obj, &shown)) lv_inv_area(disp, &shown);
}

void lv_obj_invalidate(const lv_obj_t* obj) { lv_obj_invalidate_area(obj, &obj->coords); }

void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN) || !obj->layout_placed) return;
    lv_area_t clip_before = layer->_clip_area;
    lv_area_t clip;
    bool shows = lv_area_intersect(&clip, &clip_before, &obj->coords);
    bool overflow = lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    // An object outside the clip can still have children inside it when overflow is allowed, so
    // only a clipping object ends the walk here.
    if(!shows && !overflow) return;
    if(shows) {
        layer->_clip_area = clip;
        lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
    }
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        // Children that may overflow draw against the parent's clip.
        layer->_clip_area = overflow ? clip_before : clip;
        lv_obj_redraw(layer, obj->children[i]);
    }
    if(shows) {
        // The children's passes changed the clip, so the object's own is set again before its
        // closing draw.
        layer->_clip_area = clip;
        lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    }
    // The layer is shared by the whole walk; the caller's clip must be back in place for the
    // siblings that follow.
    layer->_clip_area = clip_before;
}
