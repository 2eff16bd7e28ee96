#pragma once

// The back display: a 160 x 80 grey OLED panel fed with 8-bit grey frames.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

typedef struct BackDisplaySrv BackDisplaySrv;

int32_t back_display_srv(void* arg);

size_t back_display_get_width(void);
size_t back_display_get_height(void);

// Packs a 160 x 80 frame of 8-bit grey values on the caller's thread; the panel gets it at its
// next frame-sync edge. Returns without waiting for the panel.
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data);

// Percent; 255 hands the contrast back to the light level.
void back_display_set_brightness(BackDisplaySrv* instance, uint8_t brightness);
uint8_t back_display_get_brightness(BackDisplaySrv* instance);

#ifdef __cplusplus
}
#endif
