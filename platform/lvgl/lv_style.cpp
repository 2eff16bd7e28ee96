// Style property lists and the property table's facts.

#include "platform/lvgl/lv_style.h"

#include "platform/lvgl/lv_font.h"
#include "platform/lvgl/lv_mem.h"

namespace {

// Indexed by property number. The leading false is the slot of LV_STYLE_PROP_INV; the rest follow
// the table's order, as the enum does, so index and property stay in step.
const bool inherited[LV_STYLE_PROP_COUNT] = {
    false,
#define LV_STYLE_PROP_FACTS(name, PROP, type, kind, inherit, def) inherit,
    LV_STYLE_PROPERTIES(LV_STYLE_PROP_FACTS)
#undef LV_STYLE_PROP_FACTS
};

}  // namespace

// Only clears the fields and frees nothing. A style that already holds properties has to go
// through lv_style_reset, or its array leaks.
void lv_style_init(lv_style_t* style) {
    style->props = nullptr;
    style->prop_cnt = 0;
}

// Leaves an empty style that can be filled again.
void lv_style_reset(lv_style_t* style) {
    lv_free(style->props);
    lv_style_init(style);
}

// Replaces the value in place if the property is present, so a property occurs at most once.
// Otherwise the array grows by exactly one entry and may move.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(style->props[i].prop == prop) {
            style->props[i].value = value;
            return;
        }
    }
    style->props = (lv_style_const_prop_t*)lv_realloc(style->props, (style->prop_cnt + 1) * sizeof(lv_style_const_prop_t));
    style->props[style->prop_cnt].prop = prop;
    style->props[style->prop_cnt].value = value;
    style->prop_cnt++;
}

// Returns false and leaves value untouched when the style does not set the property, which differs
// from a property set to 0.
bool lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(style->props[i].prop == prop) {
            *value = style->props[i].value;
            return true;
        }
    }
    return false;
}

// The range check comes first and keeps the index inside the table.
bool lv_style_prop_is_inherited(lv_style_prop_t prop) { return prop < LV_STYLE_PROP_COUNT && inherited[prop]; }

// Starting from 0 gives LV_STYLE_PROP_INV and unknown numbers a defined result.
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    lv_style_value_t value;
    value.num = 0;
    switch(prop) {
// Each row becomes one case that writes the member named by its kind; the bg_color row, for
// example, assigns lv_color_white() to value.color.
#define LV_STYLE_PROP_DEFAULT(name, PROP, type, kind, inherit, def) \
    case LV_STYLE_##PROP: value.kind = def; break;
        LV_STYLE_PROPERTIES(LV_STYLE_PROP_DEFAULT)
#undef LV_STYLE_PROP_DEFAULT
    default: break;
    }
    return value;
}

// Lists the properties that change only the look. Everything else counts as layout, so a property
// newly added to the table costs an extra layout pass until it is listed here, but never leaves
// positions stale.
bool lv_style_prop_affects_layout(lv_style_prop_t prop) {
    switch(prop) {
    case LV_STYLE_BG_COLOR:
    case LV_STYLE_BG_OPA:
    case LV_STYLE_BORDER_COLOR:
    case LV_STYLE_BORDER_OPA:
    case LV_STYLE_TEXT_COLOR:
    case LV_STYLE_TEXT_OPA:
    case LV_STYLE_IMAGE_OPA:
    case LV_STYLE_IMAGE_RECOLOR:
    case LV_STYLE_IMAGE_RECOLOR_OPA:
    case LV_STYLE_OPA:
    case LV_STYLE_ANIM_DURATION:
    case LV_STYLE_RADIUS: return false;
    default: return true;
    }
}

// Ends up as four separate entries, one per side, so a later setter can still override a single
// side.
void lv_style_set_pad_all(lv_style_t* style, int32_t value) {
    lv_style_set_pad_hor(style, value);
    lv_style_set_pad_ver(style, value);
}
void lv_style_set_pad_hor(lv_style_t* style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}
void lv_style_set_pad_ver(lv_style_t* style, int32_t value) {
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
// Sets the row and column paddings, which lv_style_set_pad_all leaves alone.
void lv_style_set_pad_gap(lv_style_t* style, int32_t value) {
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}
void lv_style_set_margin_hor(lv_style_t* style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
}
void lv_style_set_margin_ver(lv_style_t* style, int32_t value) {
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}
// Leaves the minimum and maximum sizes as they are.
void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height) {
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}
