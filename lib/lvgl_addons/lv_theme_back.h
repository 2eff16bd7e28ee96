#pragma once

// The back display's theme: grey text on black, inverted focus bars.

#include "platform/lvgl/lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

lv_theme_t* lv_theme_back_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
