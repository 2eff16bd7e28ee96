#pragma once

// The front display's theme: small fonts for the LED matrix, white focus.

#include "platform/lvgl/lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

lv_theme_t* lv_theme_front_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
