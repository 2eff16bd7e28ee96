// The back theme's styles and which class gets which.

#include "lib/lvgl_addons/lv_theme_back.h"

#include "lib/lvgl_addons/lv_theme_rules.h"

namespace {

// The base must stay the first member: apply casts the toolkit's lv_theme_t pointer back to the
// whole record.
struct ThemeBack {
    lv_theme_t base;
    lv_style_t screen, normal, focused, disabled, inverted, transparent, menu, menu_item, menu_icon, menu_arrow,
        submenu_item, var_item, submenu_cursor, var_item_editor, scrollbar, timer_card, app_title_card,
        app_title_card_label, slider_view, slider_view_bar, slider_view_text_container;
};

using T = ThemeBack;
// A selector joins a part and a state; 0 in the rules below means the main part in its default
// state.
const lv_style_selector_t kScrollbar = LV_PART_SCROLLBAR;
const lv_style_selector_t kFocused = LV_STATE_FOCUSED;

// An object gets the styles of one row, chosen by its exact class name, and none if no row
// matches. A style for a matching state beats one for the default state, and between equal
// selectors the one added later wins. So a menu-arrow is hidden by transparent until focus brings
// in inverted, which sets both opacities back to full.
const LvThemeRule<T> rules[] = {
    {nullptr, {{&T::screen, 0}, {&T::scrollbar, kScrollbar}}, false},
    {"obj", {{&T::normal, 0}, {&T::scrollbar, kScrollbar}}, false},
    {"bar", {{&T::normal, 0}, {&T::focused, LV_PART_INDICATOR}}, false},
    {"widget", {{&T::normal, 0}}, false},
    {"widget-label", {{&T::focused, 0}, {&T::scrollbar, kScrollbar}}, false},
    {"widget-menu", {{&T::menu, 0}, {&T::scrollbar, kScrollbar}}, false},
    {"widget-submenu", {{&T::menu, 0}, {&T::scrollbar, kScrollbar}}, false},
    {"widget-var-item-list", {{&T::menu, 0}, {&T::scrollbar, kScrollbar}}, false},
    {"menu-item", {{&T::normal, 0}, {&T::inverted, kFocused}, {&T::menu_item, 0}}, false},
    {"menu-icon", {{&T::menu_icon, 0}, {&T::inverted, kFocused}}, false},
    {"menu-sublabel", {{&T::transparent, 0}, {&T::inverted, kFocused}}, false},
    {"menu-arrow", {{&T::menu_arrow, 0}, {&T::transparent, 0}, {&T::inverted, kFocused}}, false},
    {"submenu-item", {{&T::normal, 0}, {&T::inverted, kFocused}, {&T::submenu_item, 0}}, false},
    {"submenu-cursor", {{&T::submenu_cursor, 0}}, false},
    {"var-item-cursor", {{&T::submenu_cursor, 0}}, false},
    {"var-item", {{&T::normal, 0}, {&T::inverted, kFocused}, {&T::var_item, 0}}, false},
    {"var-item-editor", {{&T::var_item, 0}, {&T::var_item_editor, 0}, {&T::inverted, LV_STATE_EDITED}}, false},
    {"var-item-arrow",
     {{&T::normal, LV_STATE_DISABLED}, {&T::menu_arrow, 0}, {&T::menu_arrow, LV_STATE_DISABLED}},
     false},
};

void apply(lv_theme_t* theme, lv_obj_t* obj) { lv_theme_rules_apply(rules, (ThemeBack*)theme, obj); }

// Sets the opacity along with the colour, so that a focus style built with it also undoes the
// hidden text of transparent.
void text(lv_style_t* style, uint32_t color) {
    lv_style_set_text_opa(style, LV_OPA_COVER);
    lv_style_set_text_color(style, lv_color_hex(color));
}

// The toolkit's default background is fully transparent, so a colour alone would not show.
void background(lv_style_t* style, uint32_t color) {
    lv_style_set_bg_opa(style, LV_OPA_COVER);
    lv_style_set_bg_color(style, lv_color_hex(color));
}

// The paddings here are mirrored by the negative margins of var_item_editor, and the column gap by
// that of submenu_cursor; change them together.
void item_box(lv_style_t* style) {
    lv_style_set_pad_hor(style, 4);
    lv_style_set_pad_top(style, 4);
    lv_style_set_pad_bottom(style, 3);
    lv_style_set_pad_column(style, 3);
    lv_style_set_radius(style, 4);
}

// Reads the fonts from the theme base, so the base must be filled in first.
void create_styles(ThemeBack* t) {
    background(&t->screen, 0x000000);

    text(&t->normal, 0xAAAAAA);
    lv_style_set_text_font(&t->normal, t->base.font_normal);
    text(&t->focused, 0xFFFFFF);
    text(&t->disabled, 0x444444);

    background(&t->inverted, 0xFFFFFF);
    text(&t->inverted, 0x000000);
    // Only the recolour is set, not its opacity. A menu-icon keeps the full recolour opacity from
    // menu_icon and so turns from grey to black on focus, while images without that opacity keep
    // their own colours.
    lv_style_set_image_recolor(&t->inverted, lv_color_hex(0x000000));

    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);

    lv_style_set_pad_left(&t->menu, 2);
    lv_style_set_pad_top(&t->menu, 2);
    // Wider than the 3-pixel scrollbar, which leaves 5 pixels between it and the items.
    lv_style_set_pad_right(&t->menu, 8);
    lv_style_set_pad_row(&t->menu, 2);

    // The same box as item_box, but without a column gap: menu_icon brings its own right margin
    // instead.
    lv_style_set_pad_hor(&t->menu_item, 4);
    lv_style_set_pad_top(&t->menu_item, 4);
    lv_style_set_pad_bottom(&t->menu_item, 3);
    lv_style_set_radius(&t->menu_item, 4);

    lv_style_set_margin_right(&t->menu_icon, 6);
    lv_style_set_image_recolor(&t->menu_icon, lv_color_hex(0xAAAAAA));
    lv_style_set_image_recolor_opa(&t->menu_icon, LV_OPA_COVER);

    lv_style_set_pad_top(&t->menu_arrow, 2);
    lv_style_set_pad_left(&t->menu_arrow, 2);
    lv_style_set_text_font(&t->menu_arrow, t->base.font_small);

    item_box(&t->submenu_item);
    item_box(&t->var_item);

    // Takes no room in a row with the item_box gap: width 0, margin -3 and gap 3 add up to 0.
    lv_style_set_width(&t->submenu_cursor, 0);
    lv_style_set_margin_right(&t->submenu_cursor, -3);

    lv_style_set_pad_column(&t->var_item_editor, 4);
    // Cancels the padding of var_item (4 at the sides, 4 above, 3 below), so an editor inside such
    // an item reaches the item's edges and its inverted background fills the whole box.
    lv_style_set_margin_hor(&t->var_item_editor, -4);
    lv_style_set_margin_top(&t->var_item_editor, -4);
    lv_style_set_margin_bottom(&t->var_item_editor, -3);

    background(&t->scrollbar, 0xFFFFFF);
    lv_style_set_width(&t->scrollbar, 3);

    background(&t->timer_card, 0xFFFFFF);
    lv_style_set_pad_row(&t->timer_card, 8);
    lv_style_set_pad_ver(&t->timer_card, 4);
    // Shifts the card after layout, without moving its neighbours.
    lv_style_set_translate_y(&t->timer_card, 2);
    lv_style_set_radius(&t->timer_card, 4);

    lv_style_set_pad_column(&t->app_title_card, 6);
    lv_style_set_text_font(&t->app_title_card, &lv_font_ark_regular_20);
    lv_style_set_translate_y(&t->app_title_card_label, 2);

    lv_style_set_margin_right(&t->slider_view, 4);
    lv_style_set_pad_row(&t->slider_view, 6);
    // The flex settings below take effect only with this layout. The reversed column puts the
    // first child lowest.
    lv_style_set_layout(&t->slider_view, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&t->slider_view, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_style_set_flex_main_place(&t->slider_view, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&t->slider_view, LV_FLEX_ALIGN_CENTER);

    lv_style_set_margin_hor(&t->slider_view_bar, 4);
    // In the slider_view column this narrows the 6-pixel row gap above the bar to 4.
    lv_style_set_margin_top(&t->slider_view_bar, -2);
    lv_style_set_radius(&t->slider_view_bar, 4);
    lv_style_set_height(&t->slider_view_bar, 12);
    background(&t->slider_view_bar, 0x444444);

    lv_style_set_pad_column(&t->slider_view_text_container, 3);
    lv_style_set_text_font(&t->slider_view_text_container, t->base.font_normal);
}

}  // namespace

// Builds the theme but does not set it on the display; that is left to the caller. Each call makes
// a new record with its own styles, and the pointer returned is to the base inside that record.
lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    ThemeBack* theme =
        lv_theme_record_alloc<ThemeBack>(display, apply, &lv_font_tiny5_8, &lv_font_cubic_12, &lv_font_cubic_12);
    create_styles(theme);
    return &theme->base;
}
