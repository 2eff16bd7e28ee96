/*
 * Declares the interface through which widgets and applications build and change the object tree.
 * Size, position, alignment and layout setters only record local style values; coordinates appear
 * when the layout pass runs, and the size and position getters read the result of the last pass.
 * Styles are addressed by a selector that joins a part and a state in one number. Typed style
 * accessors are generated at the end from the property list, on top of one generic setter and
 * getter.
 */
#pragma once

// The base object: a node of a display's tree with flags, states, styles, a size and position,
// scrolling and event callbacks. Every widget class derives from it.

#include <stdbool.h>
#include <stdint.h>

#include "platform/lvgl/lv_event.h"
#include "platform/lvgl/lv_obj_class.h"
#include "platform/lvgl/lv_style.h"
#include "platform/lvgl/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t lv_part_t;
typedef uint16_t lv_state_t;
// Parts start at bit 16 and states fill the low 16 bits, so the two combine without overlap: the
// scrollbar part while pressed is 0x010000 | 0x0020 = 0x010020.
typedef uint32_t lv_style_selector_t;  // part | state

// Parts are numbers in bits 16 to 19, not single flags, so two of them must not be joined with OR:
// 0x010000 | 0x020000 is the value of the knob part.
enum {
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_CURSOR = 0x060000,
    LV_PART_ANY = 0x0F0000,
};

// Each named state has its own bit, so an object can be in several at once, such as focused and
// pressed, 0x0022. The default state is the absence of them all.
enum {
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    LV_STATE_ANY = 0xFFFF,
};

// Single-bit values, combined with OR. The functions take the flags as uint32_t, so a combination
// passes without a cast to the enum.
typedef enum {
    LV_OBJ_FLAG_HIDDEN = 1u << 0,
    LV_OBJ_FLAG_CLICKABLE = 1u << 1,
    LV_OBJ_FLAG_CLICK_FOCUSABLE = 1u << 2,
    LV_OBJ_FLAG_CHECKABLE = 1u << 3,
    LV_OBJ_FLAG_SCROLLABLE = 1u << 4,
    LV_OBJ_FLAG_SCROLL_ELASTIC = 1u << 5,
    LV_OBJ_FLAG_SCROLL_MOMENTUM = 1u << 6,
    LV_OBJ_FLAG_SCROLL_ONE = 1u << 7,
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = 1u << 8,
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = 1u << 9,
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = 1u << 10,
    LV_OBJ_FLAG_IGNORE_LAYOUT = 1u << 18,
    LV_OBJ_FLAG_FLOATING = 1u << 19,
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = 1u << 21,
} lv_obj_flag_t;

// The base class's drawing shows the bar for ON even when everything fits, and for ACTIVE and AUTO
// only when the content is taller than the view.
typedef enum {
    LV_SCROLLBAR_MODE_OFF,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

extern const lv_obj_class_t lv_obj_class;

// Tree.
lv_obj_t* lv_obj_create(lv_obj_t* parent);
void lv_obj_delete(lv_obj_t* obj);
void lv_obj_clean(lv_obj_t* obj);
lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t index);  // negative: from the end
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
int32_t lv_obj_get_index(const lv_obj_t* obj);
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index);
void lv_obj_move_foreground(lv_obj_t* obj);
void lv_obj_move_background(lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
bool lv_obj_is_valid(const lv_obj_t* obj);
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(lv_obj_t* obj);

// Flags and states.
void lv_obj_add_flag(lv_obj_t* obj, uint32_t flag);
void lv_obj_remove_flag(lv_obj_t* obj, uint32_t flag);
bool lv_obj_has_flag(const lv_obj_t* obj, uint32_t flag);
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);

// Styles.
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
// The generated setters and the size and position setters all end here, so they write local values
// on the object itself and not in a shared lv_style_t.
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
// Styles changed: redraw, and lay out again when the change can move anything.
void lv_obj_report_style_change(lv_obj_t* obj, lv_style_prop_t prop);
void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);

// Size and position.
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
// Takes pixels, a percentage of the parent's content size or size-to-content, as the separate
// width and height setters do.
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
// The offsets are added to the aligned position: centered with x_ofs 10, the object sits 10 pixels
// right of the middle. They are stored as its x and y, replacing earlier values.
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
// Brings the coordinates up to date now. Call it before reading a size or position that depends on
// a change just made.
void lv_obj_update_layout(const lv_obj_t* obj);
// The mark is kept on the display, so one object's change asks for a layout of the display and not
// of that object alone.
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
// Comes from the placed coordinates, not from the width style, so a new lv_obj_set_width shows
// here only after a layout pass.
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
// Differs from the value given to lv_obj_set_x, since it includes the parent's border, padding and
// scrolling: x 5 in an unscrolled parent with border 2 and padding 10 reads back as 17.
int32_t lv_obj_get_x(const lv_obj_t* obj);  // relative to the parent's top-left corner
int32_t lv_obj_get_y(const lv_obj_t* obj);
// What is left of the width inside border and padding, never below zero.
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);

// Scrolling.
void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
// Positive values move the children up: layout subtracts the scroll from their origin.
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim);
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim);
// Scrolls the parents so the object shows, as their snapping asks.
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim);
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim);

// Drawing.
void lv_obj_invalidate(const lv_obj_t* obj);
// The area uses the same coordinates as the object's own and is cut to its bounds, so nothing
// outside the object can be invalidated through it.
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);
// Draws the object and its children into the layer, clipped to the layer's clip area.
void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj);

#ifdef __cplusplus
}
#endif

// Turns each entry of the property list into an inline setter and getter. The kind argument names
// the member of lv_style_value_t that holds the value, so both sides use the same member; inherit
// and def are not used here.
#define LV_OBJ_STYLE_ACCESSORS(name, PROP, type, kind, inherit, def)                                    \
    static inline void lv_obj_set_style_##name(lv_obj_t* obj, type v, lv_style_selector_t selector) { \
        lv_style_value_t value;                                                                        \
        value.kind = v;                                                                                \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##PROP, value, selector);                            \
    }                                                                                                  \
    static inline type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                 \
        return (type)lv_obj_get_style_prop(obj, part, LV_STYLE_##PROP).kind;                           \
    }
LV_STYLE_PROPERTIES(LV_OBJ_STYLE_ACCESSORS)
#undef LV_OBJ_STYLE_ACCESSORS
