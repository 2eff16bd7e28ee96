/*
 * Defines the messages and the state behind the front display service. Client calls and interrupts
 * fill a FrontDisplayMessage, and the service thread applies it to FrontDisplaySrv, whose
 * last_frame outlives the caller's buffer so that it can be sent again.
 */
#pragma once

#include <stdbool.h>

#include "applications/services/front_display/front_display.h"
#include "applications/services/power/power_service/power.h"
#include "lib/mavo/core/event_flag.h"
#include "lib/mavo/core/event_loop.h"
#include "lib/mavo/core/message_queue.h"
#include "lib/mavo/core/pubsub.h"

#define FRONT_DISPLAY_QUEUE_LENGTH 8u
#define FRONT_DISPLAY_BRIGHTNESS_UNSET 255

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

typedef struct {
    // Null in messages from interrupts, where no caller waits for an answer.
    MavoEventFlag* api_lock;
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer;
        // A percentage in Brightness messages, but the light level in LightSensor messages.
        uint8_t brightness;
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    uint32_t sensor_level;
    int brightness_override;
    Power* power;
    MavoEventLoop* event_loop;
    MavoMessageQueue* message_queue;
    MavoPubSub* light_sensor_pubsub;
    bool enabled;
    bool send_in_progress;
    bool need_update;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
};

// Posts a message and, with an API lock, waits until the service has handled it.
void front_display_send_message(FrontDisplaySrv* instance, FrontDisplayMessage* message);
