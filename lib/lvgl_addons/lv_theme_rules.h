#pragma once

// What the two display themes share: a table of rules, one per class name, each adding up to
// three of the theme's styles with their selectors and optionally centre snapping.

#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/memmgr.h"
#include "platform/lvgl/lvgl.h"
#include "platform/lvgl/lv_obj_private.h"

template <typename Theme>
struct LvThemeStyleUse {
    lv_style_t Theme::*style;  // null: unused slot
    lv_style_selector_t selector;
};

template <typename Theme>
struct LvThemeRule {
    const char* class_name;  // null: a screen (an object without parent)
    LvThemeStyleUse<Theme> uses[4];
    bool snap_center;
};

// The rule for the object's exact class, or null.
template <typename Theme, size_t N>
const LvThemeRule<Theme>* lv_theme_rule_find(const LvThemeRule<Theme> (&rules)[N], const lv_obj_t* obj) {
    for(const LvThemeRule<Theme>& rule : rules) {
        if(!rule.class_name ? !obj->parent : (obj->parent && strcmp(rule.class_name, obj->class_p->name) == 0)) {
            return &rule;
        }
    }
    return nullptr;
}

template <typename Theme, size_t N>
void lv_theme_rules_apply(const LvThemeRule<Theme> (&rules)[N], Theme* theme, lv_obj_t* obj) {
    const LvThemeRule<Theme>* rule = lv_theme_rule_find(rules, obj);
    if(!rule) return;
    if(rule->snap_center) lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
    for(const LvThemeStyleUse<Theme>& use : rule->uses) {
        if(use.style) lv_obj_add_style(obj, &(theme->*use.style), use.selector);
    }
}

// The record, zero-filled from the heap and never freed, with the theme base filled in.
template <typename Theme>
Theme* lv_theme_record_alloc(lv_display_t* display, lv_theme_apply_cb_t apply_cb, const lv_font_t* small,
                             const lv_font_t* normal, const lv_font_t* large) {
    mavo_check(display);
    Theme* theme = (Theme*)malloc(sizeof(Theme));
    theme->base.apply_cb = apply_cb;
    theme->base.disp = display;
    theme->base.font_small = small;
    theme->base.font_normal = normal;
    theme->base.font_large = large;
    return theme;
}
