// Sizes and positions. Sizes are style properties (pixels, percentages of the parent's content
// size, or size-to-content); the layout pass turns them into coordinates.

#include "platform/lvgl/lv_display_private.h"
#include "platform/lvgl/lv_layout_private.h"

namespace {

// Turns size and position styles into coordinates in two passes. Measuring walks the tree, giving
// each object a size and its children offsets within its content area; placing then walks from the
// root, adding those offsets to the parent's origin to get final coordinates. Measuring must come
// first, as placing only reads the stored sizes and offsets. The setters write local styles, and
// the getters read what the last placing left. An available size of -1 stands for a parent whose
// size is not known yet, and percentages of it become 0.
int32_t resolve(int32_t size, int32_t avail) {
    if(LV_COORD_IS_PCT(size)) return avail < 0 ? 0 : avail * LV_COORD_GET_PCT(size) / 100;
    return size;
}

int32_t clamp_size(int32_t value, int32_t min_spec, int32_t max_spec, int32_t avail) {
    int32_t max_value = resolve(max_spec, avail);
    int32_t min_value = resolve(min_spec, avail);
    // The minimum is applied last and wins a conflict: 50 with a maximum of 40 and a minimum of 60
    // gives 60.
    if(value > max_value) value = max_value;
    if(value < min_value) value = min_value;
    return value < 0 ? 0 : value;
}

// Children that are hidden, ignore the layout or float take no place in a flex flow and do not
// enlarge a parent sized to its content.
bool in_layout(const lv_obj_t* child) {
    return !lv_obj_has_flag(child, LV_OBJ_FLAG_HIDDEN) && !lv_obj_has_flag(child, LV_OBJ_FLAG_IGNORE_LAYOUT) &&
           !lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING);
}

bool is_flex(const lv_obj_t* obj) { return lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX; }

// Children outside the flex flow sit where their alignment and offsets put them.
void align_children(lv_obj_t* obj, int32_t cw, int32_t ch, bool flex) {
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        // The flex pass has already set the offsets of these children.
        if(flex && in_layout(child)) continue;
        int32_t x = resolve(lv_obj_get_style_x(child, LV_PART_MAIN), cw);
        int32_t y = resolve(lv_obj_get_style_y(child, LV_PART_MAIN), ch);
        // Negative when the child is larger than the content area, so a centered child then sticks
        // out on both sides. With 200 available, a centered child 80 wide with x 10 lands at 60 +
        // 10 = 70.
        int32_t free_w = cw - child->w, free_h = ch - child->h;
        switch(lv_obj_get_style_align(child, LV_PART_MAIN)) {
        case LV_ALIGN_TOP_MID: x += free_w / 2; break;
        case LV_ALIGN_TOP_RIGHT: x += free_w; break;
        case LV_ALIGN_BOTTOM_LEFT: y += free_h; break;
        case LV_ALIGN_BOTTOM_MID: x += free_w / 2; y += free_h; break;
        case LV_ALIGN_BOTTOM_RIGHT: x += free_w; y += free_h; break;
        case LV_ALIGN_LEFT_MID: y += free_h / 2; break;
        case LV_ALIGN_RIGHT_MID: x += free_w; y += free_h / 2; break;
        case LV_ALIGN_CENTER: x += free_w / 2; y += free_h / 2; break;
        default: break;
        }
        // Counted from the content area's corner, without the scroll, which is added only when
        // placing.
        child->x_rel = x;
        child->y_rel = y;
    }
}

void children_extent(const lv_obj_t* obj, int32_t* extent_w, int32_t* extent_h) {
    *extent_w = 0;
    *extent_h = 0;
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* child = obj->children[i];
        if(!in_layout(child)) continue;
        lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
        // Other alignments depend on the parent's size, which is what is being worked out here, so
        // those children do not count.
        if(align != LV_ALIGN_DEFAULT && align != LV_ALIGN_TOP_LEFT) continue;
        int32_t x = lv_obj_get_style_x(child, LV_PART_MAIN), y = lv_obj_get_style_y(child, LV_PART_MAIN);
        // A percentage offset needs the parent's size as well, so it counts as zero.
        if(LV_COORD_IS_SPEC(x)) x = 0;
        if(LV_COORD_IS_SPEC(y)) y = 0;
        if(x + child->w > *extent_w) *extent_w = x + child->w;
        if(y + child->h > *extent_h) *extent_h = y + child->h;
    }
}

}  // namespace

// Border and padding lie inside the object's own size, so the content begins after their sum:
// border 2 and padding 10 put it 12 pixels in.
int32_t lv_obj_get_inner_left(const lv_obj_t* obj) {
    return lv_obj_get_style_pad_left(obj, LV_PART_MAIN) + lv_obj_get_style_border_width(obj, LV_PART_MAIN);
}
int32_t lv_obj_get_inner_right(const lv_obj_t* obj) {
    return lv_obj_get_style_pad_right(obj, LV_PART_MAIN) + lv_obj_get_style_border_width(obj, LV_PART_MAIN);
}
int32_t lv_obj_get_inner_top(const lv_obj_t* obj) {
    return lv_obj_get_style_pad_top(obj, LV_PART_MAIN) + lv_obj_get_style_border_width(obj, LV_PART_MAIN);
}
int32_t lv_obj_get_inner_bottom(const lv_obj_t* obj) {
    return lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) + lv_obj_get_style_border_width(obj, LV_PART_MAIN);
}

void lv_obj_layout_measure(lv_obj_t* obj, int32_t avail_w, int32_t avail_h, int32_t forced_w, int32_t forced_h) {
    int32_t w_spec = lv_obj_get_style_width(obj, LV_PART_MAIN);
    int32_t h_spec = lv_obj_get_style_height(obj, LV_PART_MAIN);
    bool w_content = forced_w < 0 && w_spec == LV_SIZE_CONTENT;
    bool h_content = forced_h < 0 && h_spec == LV_SIZE_CONTENT;
    int32_t inner_w = lv_obj_get_inner_left(obj) + lv_obj_get_inner_right(obj);
    int32_t inner_h = lv_obj_get_inner_top(obj) + lv_obj_get_inner_bottom(obj);

    int32_t w = forced_w >= 0 ? forced_w : w_content ? 0 : resolve(w_spec, avail_w);
    int32_t h = forced_h >= 0 ? forced_h : h_content ? 0 : resolve(h_spec, avail_h);
    // A forced size skips the minimum and maximum; a content size is clamped later, once it is
    // known.
    if(forced_w < 0 && !w_content) w = clamp_size(w, lv_obj_get_style_min_width(obj, 0), lv_obj_get_style_max_width(obj, 0), avail_w);
    if(forced_h < 0 && !h_content) h = clamp_size(h, lv_obj_get_style_min_height(obj, 0), lv_obj_get_style_max_height(obj, 0), avail_h);
    // The children are told -1 along an axis that follows their extent. A fixed width of 200 with
    // 24 of border and padding gives them 176.
    int32_t cw = w_content ? -1 : (w - inner_w > 0 ? w - inner_w : 0);
    int32_t ch = h_content ? -1 : (h - inner_h > 0 ? h - inner_h : 0);

    // Children come first, since both the flex pass and the extent below read their sizes.
    for(uint32_t i = 0; i < obj->child_cnt; i++) lv_obj_layout_measure(obj->children[i], cw, ch, -1, -1);

    bool flex = is_flex(obj);
    if(w_content || h_content) {
        int32_t extent_w, extent_h;
        if(flex) lv_flex_layout(obj, cw, ch, &extent_w, &extent_h);
        else children_extent(obj, &extent_w, &extent_h);
        // Besides its children, the class may have content of its own. It reports that size
        // through the event's parameter, and the larger of the two is used on each axis.
        lv_obj_self_size_t self = {w_content ? LV_COORD_MAX : cw, {0, 0}};
        lv_obj_send_event(obj, LV_EVENT_GET_SELF_SIZE, &self);
        if(self.size.x > extent_w) extent_w = self.size.x;
        if(self.size.y > extent_h) extent_h = self.size.y;
        if(w_content) {
            // The extent covers the content only, so border and padding are added before clamping:
            // 60 of content with 24 around it makes 84.
            w = clamp_size(extent_w + inner_w, lv_obj_get_style_min_width(obj, 0), lv_obj_get_style_max_width(obj, 0), avail_w);
            cw = w - inner_w > 0 ? w - inner_w : 0;
        }
        if(h_content) {
            h = clamp_size(extent_h + inner_h, lv_obj_get_style_min_height(obj, 0), lv_obj_get_style_max_height(obj, 0), avail_h);
            ch = h - inner_h > 0 ? h - inner_h : 0;
        }
    }
    if(flex) {
        int32_t extent_w, extent_h;
        // With a content size, the first flex pass served to find the extent; this one places the
        // children again within the final size. The extent it returns is not needed.
        lv_flex_layout(obj, cw, ch, &extent_w, &extent_h);
    }
    // Needs the children's sizes and the final content size, because the alignments divide the
    // space left over.
    align_children(obj, cw, ch, flex);
    obj->w = w;
    obj->h = h;
}

void lv_obj_layout_place(lv_obj_t* obj, int32_t x1, int32_t y1) {
    // The translation is applied after measuring: it shifts the object and its children without
    // changing any size or the siblings' positions.
    x1 += lv_obj_get_style_translate_x(obj, LV_PART_MAIN);
    y1 += lv_obj_get_style_translate_y(obj, LV_PART_MAIN);
    // Both corners belong to the object: x1 10 with a width of 100 ends at x2 109.
    lv_area_t coords = {x1, y1, x1 + obj->w - 1, y1 + obj->h - 1};
    bool moved = !obj->layout_placed || coords.x1 != obj->coords.x1 || coords.y1 != obj->coords.y1 ||
                 coords.x2 != obj->coords.x2 || coords.y2 != obj->coords.y2;
    // Worked out before the old coordinates are overwritten below.
    bool resized = !obj->layout_placed || lv_area_get_width(&coords) != lv_area_get_width(&obj->coords) ||
                   lv_area_get_height(&coords) != lv_area_get_height(&obj->coords);
    if(moved) {
        // The old place is invalidated while coords still holds it, the new one after the change.
        // The placed mark must be set in between, or the second call would do nothing on a first
        // placement.
        if(obj->layout_placed) lv_obj_invalidate(obj);
        obj->coords = coords;
        obj->layout_placed = true;
        lv_obj_invalidate(obj);
    }
    int32_t origin_x = coords.x1 + lv_obj_get_inner_left(obj) - obj->scroll_x;
    int32_t origin_y = coords.y1 + lv_obj_get_inner_top(obj) - obj->scroll_y;
    // The walk goes on even when this object did not move, since a child's offset or the scroll
    // may have changed.
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        lv_obj_layout_place(child, origin_x + child->x_rel, origin_y + child->y_rel);
    }
    // Sent after the children are placed, so a handler finds their new coordinates, and only for a
    // change of size or a first placement.
    if(resized) lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, nullptr);
}

// Uses the offsets before scrolling, so the result stays the same as the object scrolls. Floating
// children and those outside the layout count here; only hidden ones are left out, and it is never
// below zero.
int32_t lv_obj_get_content_extent_y(const lv_obj_t* obj) {
    int32_t bottom = 0;
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* child = obj->children[i];
        if(lv_obj_has_flag(child, LV_OBJ_FLAG_HIDDEN)) continue;
        int32_t b = child->y_rel + child->h + lv_obj_get_style_margin_bottom(child, LV_PART_MAIN);
        if(b > bottom) bottom = b;
    }
    return bottom;
}

static void set_local_num(lv_obj_t* obj, lv_style_prop_t prop, int32_t value) {
    lv_style_value_t v;
    v.num = value;
    // Selector 0 is the main part in its default state.
    lv_obj_set_local_style_prop(obj, prop, v, 0);
}

void lv_obj_set_width(lv_obj_t* obj, int32_t w) { set_local_num(obj, LV_STYLE_WIDTH, w); }
void lv_obj_set_height(lv_obj_t* obj, int32_t h) { set_local_num(obj, LV_STYLE_HEIGHT, h); }
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}
void lv_obj_set_x(lv_obj_t* obj, int32_t x) { set_local_num(obj, LV_STYLE_X, x); }
void lv_obj_set_y(lv_obj_t* obj, int32_t y) { set_local_num(obj, LV_STYLE_Y, y); }
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) { set_local_num(obj, LV_STYLE_ALIGN, align); }
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_align(obj, align);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) { set_local_num(obj, LV_STYLE_LAYOUT, (int32_t)layout); }

void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    // An object without a display is ignored.
    lv_display_t* display = lv_obj_get_display(obj);
    if(display) display->layout_dirty = true;
}

void lv_obj_update_layout(const lv_obj_t* obj) {
    lv_display_t* display = lv_obj_get_display(obj);
    if(display) lv_display_update_layout(display);
}

int32_t lv_obj_get_width(const lv_obj_t* obj) { return lv_area_get_width(&obj->coords); }
int32_t lv_obj_get_height(const lv_obj_t* obj) { return lv_area_get_height(&obj->coords); }
// Measured from the parent's outer corner, not its content area; a screen gives its own
// coordinate.
int32_t lv_obj_get_x(const lv_obj_t* obj) { return obj->parent ? obj->coords.x1 - obj->parent->coords.x1 : obj->coords.x1; }
int32_t lv_obj_get_y(const lv_obj_t* obj) { return obj->parent ? obj->coords.y1 - obj->parent->coords.y1 : obj->coords.y1; }

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) { *coords = obj->coords; }

// When border and padding are wider than the object, the right edge falls left of the left one.
// The content width and height getters turn that into 0: 20 pixels with 12 on each side would give
// -4.
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    area->x1 = obj->coords.x1 + lv_obj_get_inner_left(obj);
    area->y1 = obj->coords.y1 + lv_obj_get_inner_top(obj);
    area->x2 = obj->coords.x2 - lv_obj_get_inner_right(obj);
    area->y2 = obj->coords.y2 - lv_obj_get_inner_bottom(obj);
}

int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    lv_area_t area;
    lv_obj_get_content_coords(obj, &area);
    int32_t w = lv_area_get_width(&area);
    return w > 0 ? w : 0;
}

int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    lv_area_t area;
    lv_obj_get_content_coords(obj, &area);
    int32_t h = lv_area_get_height(&area);
    return h > 0 ? h : 0;
}
