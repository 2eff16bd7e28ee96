#pragma once

#include <stdbool.h>

#include "applications/services/back_display/back_display.h"
#include "lib/drivers/ssd1320/ssd1320.h"
#include "lib/mavo/core/event_loop.h"
#include "lib/mavo/core/mutex.h"
#include "lib/mavo/core/pubsub.h"

#define BACK_DISPLAY_BRIGHTNESS_UNSET 255

typedef enum {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventLightLevelUpdate = 4,
    BackDisplayEventSaveConfig = 8,
} BackDisplayEvent;

struct BackDisplaySrv {
    MavoEventLoop* event_loop;
    uint8_t data[2][SSD1320_FRAME_SIZE];
    MavoMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    bool dirty;
    MavoPubSub* light_sensor_events;
    uint8_t sensor_contrast;
    int brightness_override;
};

// Contrast for a light level (clamped to 10): 7 at level 0 up to 118 at level 10.
uint8_t back_display_contrast_for_level(uint32_t level);
// Contrast the service applies: from the setting, or the light level's.
uint8_t back_display_contrast(const BackDisplaySrv* instance);
