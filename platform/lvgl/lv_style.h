/*
 * Turns one property table into the property numbers and typed inline setters here, and into the
 * inheritance flags and defaults in lv_style.cpp, so a new row reaches them all. A style is a heap
 * array of property and value pairs: it starts empty with lv_style_init, every setter goes through
 * lv_style_set_prop to replace or append a pair, lv_style_get_prop searches the array, and
 * lv_style_reset frees it. Values carry no type tag, so writer and reader must both use the member
 * that the table names for the property.
 */
#pragma once

// Styles: lists of property values. One table names every property with its setter type,
// whether children inherit it and its default; setters, local setters and getters come from it.

#include <stdbool.h>
#include <stdint.h>

#include "platform/lvgl/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Holds one value in whichever member the property's kind selects. Nothing records which one was
// written: a text font set through ptr must be read through ptr, and an opacity set through num
// must be read through num.
typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

// ENTRY(name, PROP, C type, kind, inherited, default): kind says which member of the value it uses.
#define LV_STYLE_PROPERTIES(ENTRY)                                                   \
    ENTRY(width, WIDTH, int32_t, num, false, 0)                                      \
    ENTRY(min_width, MIN_WIDTH, int32_t, num, false, 0)                              \
    ENTRY(max_width, MAX_WIDTH, int32_t, num, false, LV_COORD_MAX)                   \
    ENTRY(height, HEIGHT, int32_t, num, false, 0)                                    \
    ENTRY(min_height, MIN_HEIGHT, int32_t, num, false, 0)                            \
    ENTRY(max_height, MAX_HEIGHT, int32_t, num, false, LV_COORD_MAX)                 \
    ENTRY(x, X, int32_t, num, false, 0)                                              \
    ENTRY(y, Y, int32_t, num, false, 0)                                              \
    ENTRY(align, ALIGN, lv_align_t, num, false, LV_ALIGN_DEFAULT)                    \
    ENTRY(translate_x, TRANSLATE_X, int32_t, num, false, 0)                          \
    ENTRY(translate_y, TRANSLATE_Y, int32_t, num, false, 0)                          \
    ENTRY(pad_top, PAD_TOP, int32_t, num, false, 0)                                  \
    ENTRY(pad_bottom, PAD_BOTTOM, int32_t, num, false, 0)                            \
    ENTRY(pad_left, PAD_LEFT, int32_t, num, false, 0)                                \
    ENTRY(pad_right, PAD_RIGHT, int32_t, num, false, 0)                              \
    ENTRY(pad_row, PAD_ROW, int32_t, num, false, 0)                                  \
    ENTRY(pad_column, PAD_COLUMN, int32_t, num, false, 0)                            \
    ENTRY(margin_top, MARGIN_TOP, int32_t, num, false, 0)                            \
    ENTRY(margin_bottom, MARGIN_BOTTOM, int32_t, num, false, 0)                      \
    ENTRY(margin_left, MARGIN_LEFT, int32_t, num, false, 0)                          \
    ENTRY(margin_right, MARGIN_RIGHT, int32_t, num, false, 0)                        \
    ENTRY(radius, RADIUS, int32_t, num, false, 0)                                    \
    ENTRY(bg_color, BG_COLOR, lv_color_t, color, false, lv_color_white())           \
    ENTRY(bg_opa, BG_OPA, lv_opa_t, num, false, LV_OPA_TRANSP)                       \
    ENTRY(border_color, BORDER_COLOR, lv_color_t, color, false, lv_color_black())   \
    ENTRY(border_opa, BORDER_OPA, lv_opa_t, num, false, LV_OPA_COVER)                \
    ENTRY(border_width, BORDER_WIDTH, int32_t, num, false, 0)                        \
    ENTRY(border_side, BORDER_SIDE, lv_border_side_t, num, false, LV_BORDER_SIDE_FULL) \
    ENTRY(text_color, TEXT_COLOR, lv_color_t, color, true, lv_color_black())        \
    ENTRY(text_opa, TEXT_OPA, lv_opa_t, num, true, LV_OPA_COVER)                     \
    ENTRY(text_font, TEXT_FONT, const lv_font_t*, ptr, true, LV_FONT_DEFAULT)        \
    ENTRY(text_letter_space, TEXT_LETTER_SPACE, int32_t, num, true, 0)               \
    ENTRY(text_line_space, TEXT_LINE_SPACE, int32_t, num, true, 0)                   \
    ENTRY(text_align, TEXT_ALIGN, lv_text_align_t, num, true, LV_TEXT_ALIGN_AUTO)    \
    ENTRY(image_opa, IMAGE_OPA, lv_opa_t, num, false, LV_OPA_COVER)                  \
    ENTRY(image_recolor, IMAGE_RECOLOR, lv_color_t, color, false, lv_color_black()) \
    ENTRY(image_recolor_opa, IMAGE_RECOLOR_OPA, lv_opa_t, num, false, LV_OPA_TRANSP) \
    ENTRY(opa, OPA, lv_opa_t, num, false, LV_OPA_COVER)                              \
    ENTRY(layout, LAYOUT, uint16_t, num, false, 0)                                   \
    ENTRY(flex_flow, FLEX_FLOW, lv_flex_flow_t, num, false, LV_FLEX_FLOW_ROW)        \
    ENTRY(flex_main_place, FLEX_MAIN_PLACE, lv_flex_align_t, num, false, LV_FLEX_ALIGN_START) \
    ENTRY(flex_cross_place, FLEX_CROSS_PLACE, lv_flex_align_t, num, false, LV_FLEX_ALIGN_START) \
    ENTRY(flex_track_place, FLEX_TRACK_PLACE, lv_flex_align_t, num, false, LV_FLEX_ALIGN_START) \
    ENTRY(flex_grow, FLEX_GROW, uint8_t, num, false, 0)                              \
    ENTRY(anim_duration, ANIM_DURATION, uint32_t, num, false, 0)

// Numbers follow the order of the table: LV_STYLE_WIDTH is 1, LV_STYLE_MIN_WIDTH is 2, and so on.
// Inserting a row renumbers those after it, so code should use the names and not stored numbers.
typedef enum {
    // Takes 0, so no real property has that number. Style reports use it when no single property
    // can be named.
    LV_STYLE_PROP_INV = 0,
#define LV_STYLE_PROP_ENUM(name, PROP, type, kind, inherit, def) LV_STYLE_##PROP,
    LV_STYLE_PROPERTIES(LV_STYLE_PROP_ENUM)
#undef LV_STYLE_PROP_ENUM
        LV_STYLE_PROP_COUNT,
} lv_style_prop_t;

// START is 0 and is the table's default for the main, cross and track placement.
typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

// Independent bits that combine into the flow values below, so code can test direction, wrapping
// and reversal one at a time.
#define LV_FLEX_COLUMN (1 << 0)
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)

// A row is the absence of the column bit, so it cannot be tested with a mask of its own.
// LV_FLEX_FLOW_COLUMN_WRAP_REVERSE is 1 + 4 + 8 = 13, for example.
typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_COLUMN | LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_COLUMN | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;

// Values for the layout property. Its default in the table is 0, so an object gets no layout
// unless a style sets one.
#define LV_LAYOUT_NONE 0
#define LV_LAYOUT_FLEX 1

// One entry of a style. Despite the name, entries are writable: lv_style_set_prop overwrites the
// value in place.
typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

// Owns the props array, which has exactly prop_cnt entries and no spare room. Copying the struct
// copies only the pointer, so both copies would share one array, and resetting one would leave the
// other pointing at freed memory.
typedef struct {
    lv_style_const_prop_t* props;
    uint32_t prop_cnt;
} lv_style_t;

// Has to run before any setter on a style with undefined contents, because lv_style_set_prop reads
// the count and reallocates the pointer.
void lv_style_init(lv_style_t* style);
// An object keeps only a pointer to an added style, so resetting one that is in use takes its
// values away from that object without a style report.
void lv_style_reset(lv_style_t* style);
// Changes the list only and notifies no object; objects already using the style need
// lv_obj_report_style_change.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
// The result tells set from unset; value is written only when it is true.
bool lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
bool lv_style_prop_is_inherited(lv_style_prop_t prop);
// Gives the value to use when neither the object nor, for inherited properties, its ancestors set
// one.
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);
// Layout properties change positions and sizes.
bool lv_style_prop_affects_layout(lv_style_prop_t prop);

// Margins and paddings on all sides, as the toolkit's shorthands.
void lv_style_set_pad_all(lv_style_t* style, int32_t value);
// Left and right only; top and bottom keep their values.
void lv_style_set_pad_hor(lv_style_t* style, int32_t value);
void lv_style_set_pad_ver(lv_style_t* style, int32_t value);
void lv_style_set_pad_gap(lv_style_t* style, int32_t value);
void lv_style_set_margin_hor(lv_style_t* style, int32_t value);
void lv_style_set_margin_ver(lv_style_t* style, int32_t value);
void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

// Typed setters: lv_style_set_<name>(style, value).
#define LV_STYLE_SETTER_DECL(name, PROP, type, kind, inherit, def)       \
    static inline void lv_style_set_##name(lv_style_t* style, type v) { \
        lv_style_value_t value;                                         \
        value.kind = v;                                                 \
        lv_style_set_prop(style, LV_STYLE_##PROP, value);               \
    }
// Creates one function per row: the width row gives lv_style_set_width, which takes an int32_t and
// stores it in num. Being static inline, they can be included from many source files without
// clashing at link time. The shorthands declared above are ordinary functions built on these.
LV_STYLE_PROPERTIES(LV_STYLE_SETTER_DECL)
#undef LV_STYLE_SETTER_DECL
