// The front theme's styles and which class gets which.

#include "lib/lvgl_addons/lv_theme_front.h"

#include "lib/lvgl_addons/lv_theme_rules.h"

namespace {

// The base comes first so that a pointer to it is also a pointer to the record, which the cast in
// apply relies on.
struct ThemeFront {
    lv_theme_t base;
    lv_style_t screen, normal, focused, disabled, transparent, menu_item, menu_icon, menu_sublabel, menu_arrow, submenu,
        submenu_cursor, var_item_editor, timer_label, scrollbar, margin_right, app_title_card, slider_view,
        slider_view_image, slider_view_text_container;
};

using T = ThemeFront;
const lv_style_selector_t kScrollbar = LV_PART_SCROLLBAR;
const lv_style_selector_t kFocused = LV_STATE_FOCUSED;

// Focus shows here as brighter text, with no change of background. A menu-icon is invisible until
// focused: transparent sets its image opacity to zero, and menu_icon restores it under the focused
// state. That row fills all four style slots, so a fifth style needs a larger array in
// LvThemeRule. The three rows ending in true make their children snap to the centre when scrolled;
// widget-menu has nothing but that.
const LvThemeRule<T> rules[] = {
    {nullptr, {{&T::screen, 0}, {&T::scrollbar, kScrollbar}}, false},
    {"obj", {{&T::normal, 0}, {&T::scrollbar, kScrollbar}}, false},
    {"bar", {{&T::normal, 0}, {&T::focused, LV_PART_INDICATOR}}, false},
    {"widget", {{&T::normal, 0}}, false},
    {"widget-label", {{&T::focused, 0}}, false},
    {"widget-menu", {}, true},
    {"menu-item", {{&T::normal, 0}, {&T::menu_item, 0}, {&T::focused, kFocused}}, false},
    {"menu-icon",
     {{&T::menu_icon, kFocused}, {&T::transparent, 0}, {&T::margin_right, 0}, {&T::margin_right, kFocused}},
     false},
    {"menu-sublabel", {{&T::menu_sublabel, 0}, {&T::transparent, 0}, {&T::focused, kFocused}}, false},
    {"menu-arrow", {{&T::menu_arrow, 0}, {&T::transparent, 0}, {&T::focused, kFocused}}, false},
    {"widget-submenu", {{&T::normal, 0}, {&T::submenu, 0}, {&T::scrollbar, kScrollbar}}, true},
    {"submenu-item", {{&T::focused, kFocused}}, false},
    {"submenu-cursor", {{&T::transparent, 0}, {&T::submenu_cursor, 0}, {&T::focused, kFocused}}, false},
    {"widget-var-item-list", {{&T::normal, 0}, {&T::scrollbar, kScrollbar}}, true},
    {"var-item", {{&T::normal, 0}, {&T::focused, kFocused}}, false},
    {"var-item-editor", {{&T::normal, 0}, {&T::var_item_editor, 0}, {&T::focused, LV_STATE_EDITED}}, false},
};

// The toolkit calls this with the base pointer of the record made in lv_theme_front_alloc.
void apply(lv_theme_t* theme, lv_obj_t* obj) { lv_theme_rules_apply(rules, (ThemeFront*)theme, obj); }

// Full opacity goes with the colour: focused has to override the zero text opacity of transparent
// on sublabels, arrows and cursors.
void text(lv_style_t* style, uint32_t color) {
    lv_style_set_text_opa(style, LV_OPA_COVER);
    lv_style_set_text_color(style, lv_color_hex(color));
}

// Needs the fonts of the theme base, so it runs after the record is filled in.
void create_styles(ThemeFront* t) {
    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&t->screen, lv_color_hex(0x000000));

    text(&t->normal, 0x666666);
    lv_style_set_text_font(&t->normal, t->base.font_normal);
    text(&t->focused, 0xFFFFFF);

    lv_style_set_text_opa(&t->disabled, 127);
    lv_style_set_image_opa(&t->disabled, 127);

    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);
    // Images are hidden too, because menu-icon relies on it. The focused style restores only text,
    // which is why icons have menu_icon for their own opacity.
    lv_style_set_image_opa(&t->transparent, LV_OPA_TRANSP);

    lv_style_set_pad_all(&t->menu_item, 0);
    lv_style_set_image_opa(&t->menu_icon, LV_OPA_COVER);
    // Caps the width at 26 pixels; shorter sublabels may stay narrower.
    lv_style_set_max_width(&t->menu_sublabel, 26);
    lv_style_set_pad_left(&t->menu_arrow, 1);
    lv_style_set_pad_row(&t->submenu, 1);
    lv_style_set_pad_left(&t->submenu_cursor, 2);
    lv_style_set_pad_right(&t->submenu_cursor, 1);
    lv_style_set_pad_column(&t->var_item_editor, 2);

    lv_style_set_pad_row(&t->timer_label, 1);
    lv_style_set_text_color(&t->timer_label, lv_color_hex(0xFFFFFF));

    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->scrollbar, lv_color_hex(0xFFFFFF));
    // Zero width leaves nothing to draw, so scrolling shows no bar despite the opaque white
    // background set above.
    lv_style_set_width(&t->scrollbar, 0);

    lv_style_set_margin_right(&t->margin_right, 2);

    lv_style_set_pad_column(&t->app_title_card, 2);
    lv_style_set_text_font(&t->app_title_card, &lv_font_ark_regular_10);

    lv_style_set_pad_all(&t->slider_view, 1);

    // Image and text sit at opposite ends of their parent, centred vertically. Each is moved 1
    // pixel inwards, which adds to the 1-pixel padding when the parent has the slider_view style.
    lv_style_set_align(&t->slider_view_image, LV_ALIGN_LEFT_MID);
    lv_style_set_translate_x(&t->slider_view_image, 1);
    lv_style_set_translate_y(&t->slider_view_image, -1);

    lv_style_set_pad_column(&t->slider_view_text_container, 3);
    lv_style_set_align(&t->slider_view_text_container, LV_ALIGN_RIGHT_MID);
    lv_style_set_translate_x(&t->slider_view_text_container, -1);
    lv_style_set_text_font(&t->slider_view_text_container, &lv_font_ark_regular_10);
}

}  // namespace

// The large font has glyphs only for the digits, the colon, h and m, and no fallback font, so
// other text must use the small or normal one. The styles are created last because they copy the
// normal font's pointer from the base.
lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    ThemeFront* theme = lv_theme_record_alloc<ThemeFront>(display, apply, &lv_font_tiny_6, &lv_font_tiny5_8,
                                                          &lv_font_ark_numerals_regular_10);
    create_styles(theme);
    return &theme->base;
}
