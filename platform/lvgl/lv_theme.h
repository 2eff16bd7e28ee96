#pragma once

// Themes: a display's theme adds its styles to every object created on it.

#include <stdint.h>

#include "platform/lvgl/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_theme_apply_cb_t)(lv_theme_t* theme, lv_obj_t* obj);

struct _lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    lv_theme_t* parent;
    void* user_data;
    lv_display_t* disp;
    lv_color_t color_primary;
    lv_color_t color_secondary;
    const lv_font_t* font_small;
    const lv_font_t* font_normal;
    const lv_font_t* font_large;
    uint32_t flags;
};

// Applies the theme of the object's display (a parent theme first); a class that inherits its
// base class's theme is styled as that class first.
void lv_theme_apply(lv_obj_t* obj);
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
