#pragma once

// The front display: a 72 x 16 RGB LED matrix fed with whole frames.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"

#define FRONT_DISPLAY_WIDTH 72u
#define FRONT_DISPLAY_HEIGHT 16u
// Three bytes a pixel (blue, green, red), rows from the top.
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3u)

typedef struct FrontDisplaySrv FrontDisplaySrv;

int32_t front_display_srv(void* p);

// Returns once the service has copied the frame; the transfer goes on in the background.
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer);

// Percent of the full LED current; 255 hands the brightness back to the light level.
void front_display_set_brightness(FrontDisplaySrv* instance, uint8_t brightness);
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* instance);

#ifdef __cplusplus
}
#endif
