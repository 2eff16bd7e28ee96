#pragma once

// How this system configures the graphics toolkit.

// The toolkit's OS objects are this system's threads and mutexes.
#define LV_OS_CUSTOM_INCLUDE "lib/lvgl_addons/lv_mavo.h"

// Displays redraw at most every 16 ms.
#define LV_DEF_REFR_PERIOD 16
#define LV_INV_BUF_SIZE 32

// The software renderer's one thread.
#define LV_DRAW_THREAD_STACK_SIZE 4096

// Text without a font of its own.
#define LV_FONT_DEFAULT (&lv_font_tiny5_8)

// The system's fonts (compiled tables in this folder).
#ifdef __cplusplus
extern "C" {
#endif
extern const struct _lv_font_t lv_font_tiny_6;
extern const struct _lv_font_t lv_font_tiny5_8;
extern const struct _lv_font_t lv_font_cubic_12;
extern const struct _lv_font_t lv_font_ark_numerals_regular_10;
extern const struct _lv_font_t lv_font_ark_regular_10;
extern const struct _lv_font_t lv_font_ark_regular_20;
#ifdef __cplusplus
}
#endif
