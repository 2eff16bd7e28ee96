// Flex placement. Items are the children that are shown and take part in the layout; margins
// count as part of an item. With a known main size the free space goes to growing items, then
// to the main placement; tracks (one per wrapped line) are placed across.

#include "platform/lvgl/lv_flex.h"

#include "platform/lvgl/lv_layout_private.h"

namespace {

// Arranges an object's children along a main and a cross axis and reports the extent they need.
// The setters store the options as styles and lv_flex_layout reads them back, with Axis swapping
// width and height so that one algorithm serves rows and columns. It goes over the children twice:
// the first pass finds the number of tracks and their total cross size, and the second uses these
// to write x_rel and y_rel. Children need their sizes beforehand, as only growing items are
// measured here. A negative content size means that the size is not known.
struct Axis {
    bool column;
    int32_t main(const lv_obj_t* o) const { return column ? o->h : o->w; }
    int32_t cross(const lv_obj_t* o) const { return column ? o->w : o->h; }
};

// Sizing, growing and placing all have to use this same test, or the gaps and free space would be
// worked out for a different set of children than the one placed.
bool is_item(const lv_obj_t* child) {
    return !lv_obj_has_flag(child, LV_OBJ_FLAG_HIDDEN) && !lv_obj_has_flag(child, LV_OBJ_FLAG_IGNORE_LAYOUT) &&
           !lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING);
}

int32_t margin_before(const lv_obj_t* o, bool column) {
    return column ? lv_obj_get_style_margin_top(o, 0) : lv_obj_get_style_margin_left(o, 0);
}
int32_t margin_after(const lv_obj_t* o, bool column) {
    return column ? lv_obj_get_style_margin_bottom(o, 0) : lv_obj_get_style_margin_right(o, 0);
}
int32_t cross_margin_before(const lv_obj_t* o, bool column) {
    return column ? lv_obj_get_style_margin_left(o, 0) : lv_obj_get_style_margin_top(o, 0);
}
int32_t cross_margin_after(const lv_obj_t* o, bool column) {
    return column ? lv_obj_get_style_margin_right(o, 0) : lv_obj_get_style_margin_bottom(o, 0);
}

// Offset of the first item and the gap added between items for a placement.
void place_space(lv_flex_align_t place, int32_t free, uint32_t count, int32_t* start, int32_t* extra_gap) {
    *start = 0;
    *extra_gap = 0;
    // Items that overflow cannot be spread out, so they are packed from the start. END and CENTER
    // keep the negative value and shift the items back past the start edge. The comparison relies
    // on the spreading placements coming last in the enum.
    if(free < 0 && place >= LV_FLEX_ALIGN_SPACE_EVENLY) place = LV_FLEX_ALIGN_START;
    switch(place) {
    case LV_FLEX_ALIGN_END: *start = free; break;
    case LV_FLEX_ALIGN_CENTER: *start = free / 2; break;
    // With 100 free and 3 items, SPACE_EVENLY gives a start and extra gap of 25, SPACE_AROUND a
    // gap of 33 with a start of 16, and SPACE_BETWEEN a gap of 50 with a start of 0.
    case LV_FLEX_ALIGN_SPACE_EVENLY:
        *extra_gap = free / (int32_t)(count + 1);
        *start = *extra_gap;
        break;
    case LV_FLEX_ALIGN_SPACE_AROUND:
        *extra_gap = free / (int32_t)count;
        *start = *extra_gap / 2;
        break;
    case LV_FLEX_ALIGN_SPACE_BETWEEN:
        // A single item has no gap to widen and stays at the start; the test also avoids a
        // division by zero.
        if(count > 1) *extra_gap = free / (int32_t)(count - 1);
        break;
    default: break;
    }
}

int32_t place_cross(lv_flex_align_t place, int32_t free) {
    switch(place) {
    case LV_FLEX_ALIGN_END: return free;
    case LV_FLEX_ALIGN_CENTER: return free / 2;
    default: return 0;
    }
}

}  // namespace

void lv_flex_layout(lv_obj_t* obj, int32_t content_w, int32_t content_h, int32_t* extent_w, int32_t* extent_h) {
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    Axis axis = {(flow & LV_FLEX_COLUMN) != 0};
    bool wrap = (flow & LV_FLEX_WRAP) != 0;
    bool reverse = (flow & LV_FLEX_REVERSE) != 0;
    int32_t main_size = axis.column ? content_h : content_w;
    int32_t cross_size = axis.column ? content_w : content_h;
    int32_t gap = axis.column ? lv_obj_get_style_pad_row(obj, 0) : lv_obj_get_style_pad_column(obj, 0);
    int32_t track_gap = axis.column ? lv_obj_get_style_pad_column(obj, 0) : lv_obj_get_style_pad_row(obj, 0);
    lv_flex_align_t main_place = lv_obj_get_style_flex_main_place(obj, 0);
    lv_flex_align_t cross_place = lv_obj_get_style_flex_cross_place(obj, 0);
    lv_flex_align_t track_place = lv_obj_get_style_flex_track_place(obj, 0);

    // First pass: tracks and their sizes; the second pass places them.
    int32_t total_main = 0, total_cross = 0;
    uint32_t track_count = 0;
    for(int pass = 0; pass < 2; pass++) {
        // Saves the first pass's total before the counters are reset below; the second pass needs
        // it to find the free cross space. track_count is likewise used before its reset.
        int32_t tracks_cross = total_cross;
        int32_t track_start = 0, track_extra = 0;
        if(pass == 1) {
            place_space(track_place, cross_size < 0 ? 0 : cross_size - tracks_cross, track_count, &track_start, &track_extra);
        }
        int32_t cross_pos = track_start;
        uint32_t i = 0;
        total_main = 0;
        total_cross = 0;
        track_count = 0;
        while(i < obj->child_cnt) {
            // Gather one track.
            uint32_t first = i, count = 0;
            int32_t used = 0, track_cross = 0;
            uint32_t grow_sum = 0;
            for(; i < obj->child_cnt; i++) {
                lv_obj_t* child = obj->children[i];
                if(!is_item(child)) continue;
                int32_t item = axis.main(child) + margin_before(child, axis.column) + margin_after(child, axis.column);
                uint8_t grow = lv_obj_get_style_flex_grow(child, 0);
                // A growing item counts with its margins alone, because its current main size is
                // about to be replaced by a share of the free space.
                if(grow) item = margin_before(child, axis.column) + margin_after(child, axis.column);
                int32_t with_gap = used + (count ? gap : 0) + item;
                // Requiring an earlier item means an oversized one gets a track to itself instead
                // of never being placed. With size 100, gap 10 and three items of 40, the sums are
                // 40, 90 and 140, so the third starts a new track.
                if(wrap && count > 0 && main_size >= 0 && with_gap > main_size) break;
                used = with_gap;
                count++;
                grow_sum += grow;
                int32_t c = axis.cross(child) + cross_margin_before(child, axis.column) + cross_margin_after(child, axis.column);
                if(c > track_cross) track_cross = c;
            }
            // The inner loop stops early only after taking an item, so an empty track means that
            // no items are left.
            if(count == 0) break;
            uint32_t last = i;

            // Growing items share the free main space.
            if(grow_sum > 0 && main_size >= 0) {
                int32_t free = main_size - used;
                if(free < 0) free = 0;
                int32_t given = 0;
                uint32_t grow_seen = 0;
                for(uint32_t k = first; k < last; k++) {
                    lv_obj_t* child = obj->children[k];
                    uint8_t grow = is_item(child) ? lv_obj_get_style_flex_grow(child, 0) : 0;
                    if(!grow) continue;
                    grow_seen += grow;
                    // Each share is the difference between running totals, so rounding loses no
                    // pixels. With 100 free and three items of grow 1, the totals 33, 66 and 100
                    // give shares of 33, 33 and 34.
                    int32_t share = free * (int32_t)grow_seen / (int32_t)grow_sum - given;
                    given += share;
                    if(axis.column) lv_obj_layout_measure(child, content_w, content_h, -1, share);
                    else lv_obj_layout_measure(child, content_w, content_h, share, -1);
                    // A new main size can change the child's cross size, so the track may have to
                    // become thicker.
                    int32_t c = axis.cross(child) + cross_margin_before(child, axis.column) + cross_margin_after(child, axis.column);
                    if(c > track_cross) track_cross = c;
                }
                // The shares add up to all the free space, so a track with growing items has
                // nothing left over for the main placement to distribute.
                used += given;
            }
            // Without wrapping the one track spans the whole cross size when that is known.
            if(pass == 1 && !wrap && cross_size >= 0) track_cross = cross_size;
            if(used > total_main) total_main = used;
            total_cross += (track_count ? track_gap : 0) + track_cross;
            track_count++;

            if(pass == 1) {
                int32_t start, extra;
                // An unknown main size counts as no free space, which packs the items from the
                // start.
                place_space(main_place, main_size < 0 ? 0 : main_size - used, count, &start, &extra);
                int32_t pos = start;
                for(uint32_t n = 0; n < last - first; n++) {
                    // Reversing mirrors the items inside their track, while the tracks themselves
                    // keep their order.
                    lv_obj_t* child = obj->children[reverse ? last - 1 - n : first + n];
                    if(!is_item(child)) continue;
                    pos += margin_before(child, axis.column);
                    // In a track of 50, a child of 20 with margins of 5 on both sides leaves 20
                    // free; centring adds 10 after the first margin, so the child sits 15 into the
                    // track.
                    int32_t cross_free = track_cross - axis.cross(child) - cross_margin_before(child, axis.column) -
                                         cross_margin_after(child, axis.column);
                    int32_t c = cross_pos + cross_margin_before(child, axis.column) + place_cross(cross_place, cross_free);
                    if(axis.column) {
                        child->y_rel = pos;
                        child->x_rel = c;
                    } else {
                        child->x_rel = pos;
                        child->y_rel = c;
                    }
                    // The ordinary gap always applies, and extra comes on top of it from the
                    // placement.
                    pos += axis.main(child) + margin_after(child, axis.column) + gap + extra;
                }
                cross_pos += track_cross + track_gap + track_extra;
            }
        }
    }
    *extent_w = axis.column ? total_cross : total_main;
    *extent_h = axis.column ? total_main : total_cross;
}

void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    // Choosing a flow also switches the object to flex layout, so callers need no separate step.
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, 0);
    // The grow value is read while the parent lays out its children, so it is the parent that
    // needs a new layout.
    if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}
