#pragma once

// Stand-in for the two display services while they are not part of the image: it publishes the
// "front_display" and "back_display" records and keeps the last frame each display was handed.
// Tests read the frames from here.

#include <stddef.h>
#include <stdint.h>

#include "applications/services/gui/gui_display_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DISPLAY_STANDIN_FRONT_FRAME_SIZE (72 * 16 * 3)
#define DISPLAY_STANDIN_BACK_WIDTH 160
#define DISPLAY_STANDIN_BACK_HEIGHT 80
#define DISPLAY_STANDIN_BACK_FRAME_SIZE (DISPLAY_STANDIN_BACK_WIDTH * DISPLAY_STANDIN_BACK_HEIGHT)

// Publishes both records; call once from a thread of the device.
void display_standin_publish(void);

const uint8_t* display_standin_front_frame(void);
const uint8_t* display_standin_back_frame(void);
uint32_t display_standin_front_frames(void);
uint32_t display_standin_back_frames(void);

#ifdef __cplusplus
}
#endif
