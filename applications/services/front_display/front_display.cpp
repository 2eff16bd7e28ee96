/*
 * Owns the LED matrix on one service thread fed by a message queue. Draw and brightness calls,
 * finished transfers and power line changes all become messages, so the state flags change on this
 * thread without a lock. A drawn frame is copied to last_frame and handed to the driver at once if
 * the matrix is on and idle, otherwise after a later message finds it so. need_update marks that
 * last_frame has to go out again, and send_in_progress holds back a new transfer until DrawEnd
 * arrives.
 */
#include <stdlib.h>
#include <string.h>

#include "applications/services/front_display/front_display_driver.h"
#include "applications/services/front_display/front_display_i.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "lib/mavo/core/log.h"
#include "lib/mavo/core/record.h"
#include "lib/toolbox/json_config.h"
#include "targets/main_board/mavo_hal/mavo_hal_display_power.h"

#define TAG "FrontDisplaySrv"
#define FRONT_DISPLAY_CONFIG_PATH "/data/config.json"
#define FRONT_DISPLAY_CONFIG_KEY "brightness"
#define FRONT_DISPLAY_LIGHT_LEVEL_MAX 10u
#define FRONT_DISPLAY_BRIGHTNESS_MIN 25u
#define FRONT_DISPLAY_BRIGHTNESS_MAX 100u

static uint8_t front_display_brightness(const FrontDisplaySrv* instance) {
    if(instance->brightness_override != FRONT_DISPLAY_BRIGHTNESS_UNSET) {
        // Values from 101 to 254 pass through here unchanged; the driver's gamma table caps them
        // at 100.
        return (uint8_t)instance->brightness_override;
    }
    uint32_t level = instance->sensor_level & 0xFFu;
    if(level > FRONT_DISPLAY_LIGHT_LEVEL_MAX) level = FRONT_DISPLAY_LIGHT_LEVEL_MAX;
    // A square curve from 25 to 100: level 5 gives 25 + 1875 / 100 = 43, level 10 gives 100.
    uint32_t brightness = FRONT_DISPLAY_BRIGHTNESS_MIN + (75u * level * level) / 100u;
    if(brightness > FRONT_DISPLAY_BRIGHTNESS_MAX) brightness = FRONT_DISPLAY_BRIGHTNESS_MAX;
    return (uint8_t)brightness;
}

// An interrupt cannot wait, so the timeout is 0 and a full queue fails the check. The zeroed
// message leaves api_lock null, which tells the handler that no caller is waiting.
static void front_display_post_from_isr(FrontDisplaySrv* instance, FrontDisplayMessageType type) {
    FrontDisplayMessage message = {};
    message.type = type;
    mavo_check(mavo_message_queue_put(instance->message_queue, &message, 0) == MavoStatusOk);
}

static void front_display_load_done(void* context) {
    front_display_post_from_isr((FrontDisplaySrv*)context, FrontDisplayMessageTypeDrawEnd);
}

static void front_display_power_line_changed(void* context) {
    front_display_post_from_isr((FrontDisplaySrv*)context, mavo_hal_display_power_pin_read()
                                                               ? FrontDisplayMessageTypeOn
                                                               : FrontDisplayMessageTypeOff);
}

static void front_display_matrix_start(FrontDisplaySrv* instance) {
    front_display_scan_init();
    front_display_driver_init(front_display_brightness(instance));
    // Set after front_display_driver_init, which zeroes the driver state and the callback with it.
    front_display_driver_set_update_callback(front_display_load_done, instance);
    // The scan has to run before front_display_driver_start: its sync step releases the blank
    // transfers, and without them that call would loop forever.
    front_display_scan_start();
    front_display_driver_start();
    // Gives the last blank transfer, armed just before the start call returned, time to finish
    // before a real frame reuses the buffer.
    mavo_delay_ms(5);
}

static void front_display_matrix_stop(void) {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

static void front_display_power_reset(void) {
    // Keeps the line callback from running while the supply is cycled, so this routine does not
    // cause Off and On messages of its own.
    mavo_hal_display_power_pin_interrupt_disable();
    mavo_hal_display_power_disable();
    mavo_delay_ms(50);
    mavo_hal_display_power_enable();
    mavo_delay_ms(50);
    mavo_hal_display_power_pin_interrupt_enable();
}

static void front_display_send_last_frame(FrontDisplaySrv* instance) {
    instance->need_update = false;
    instance->send_in_progress = true;
    front_display_driver_send_frame(instance->last_frame);
}

static void front_display_handle(FrontDisplaySrv* instance, const FrontDisplayMessage* message) {
    switch(message->type) {
    case FrontDisplayMessageTypeDraw:
        mavo_check(message->frame_buffer);
        // The copy frees the caller's buffer and also keeps a frame drawn while the matrix is off,
        // ready for the next On.
        memcpy(instance->last_frame, message->frame_buffer, FRONT_DISPLAY_FRAME_SIZE);
        if(instance->enabled && !instance->send_in_progress) {
            front_display_send_last_frame(instance);
        } else {
            // Frames drawn during one transfer replace each other in last_frame, and the newest
            // goes out afterwards.
            instance->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeDrawEnd:
        instance->send_in_progress = false;
        break;
    case FrontDisplayMessageTypeBrightness:
        instance->brightness_override = message->brightness;
        json_config_write_single_int(FRONT_DISPLAY_CONFIG_PATH, FRONT_DISPLAY_CONFIG_KEY, message->brightness);
        front_display_driver_set_brightness(front_display_brightness(instance));
        // The new gamma table acts when a frame is encoded, so the frame on show has to be encoded
        // again.
        instance->need_update = true;
        break;
    case FrontDisplayMessageTypeLightSensor:
        instance->sensor_level = message->brightness;
        front_display_driver_set_brightness(front_display_brightness(instance));
        instance->need_update = true;
        break;
    case FrontDisplayMessageTypeOn:
        // A repeated On must not reach the start sequence, which would zero the driver state and
        // allocate another DMA channel.
        if(instance->enabled) break;
        front_display_power_reset();
        front_display_matrix_start(instance);
        instance->enabled = true;
        instance->need_update = true;
        break;
    case FrontDisplayMessageTypeOff:
        front_display_matrix_stop();
        instance->enabled = false;
        // A transfer cut off here may never report DrawEnd, and a flag left set would block
        // sending after the next On.
        instance->send_in_progress = false;
        break;
    }
}

static void front_display_message_ready(MavoEventLoopObject* object, void* context) {
    (void)object;
    FrontDisplaySrv* instance = (FrontDisplaySrv*)context;
    FrontDisplayMessage message;
    if(mavo_message_queue_get(instance->message_queue, &message, 0) != MavoStatusOk) {
        mavo_crash("FrontDisplaySrv: Failed to get message from queue");
    }
    front_display_handle(instance, &message);
    if(message.api_lock) mavo_event_flag_set(message.api_lock, 1u);
    // Shared exit for the message types: after DrawEnd, On or a brightness change the pending
    // frame leaves from here.
    if(instance->enabled && !instance->send_in_progress && instance->need_update) {
        front_display_send_last_frame(instance);
    }
}

int32_t front_display_srv(void* p) {
    (void)p;
    FrontDisplaySrv* instance = (FrontDisplaySrv*)malloc(sizeof(FrontDisplaySrv));
    memset(instance, 0, sizeof(*instance));
    int brightness_default = FRONT_DISPLAY_BRIGHTNESS_UNSET;
    instance->brightness_override = FRONT_DISPLAY_BRIGHTNESS_UNSET;
    json_config_read_single_int(FRONT_DISPLAY_CONFIG_PATH, FRONT_DISPLAY_CONFIG_KEY, &instance->brightness_override,
                                &brightness_default);
    instance->sensor_level = 0;

    instance->event_loop = mavo_event_loop_alloc();
    instance->message_queue = mavo_message_queue_alloc(FRONT_DISPLAY_QUEUE_LENGTH, sizeof(FrontDisplayMessage));
    mavo_event_loop_subscribe_message_queue(instance->event_loop, instance->message_queue, MavoEventLoopEventIn,
                                            front_display_message_ready, instance);

    instance->power = (Power*)mavo_record_open(RECORD_POWER);

    mavo_hal_display_power_pin_init();
    mavo_hal_display_power_enable();
    // The queue must exist by now, because the callback posts to it from the interrupt.
    mavo_hal_display_power_pin_attach_callback(front_display_power_line_changed, instance);
    mavo_delay_ms(50);

    // Without a ready battery the matrix stays off until an On message arrives.
    if(power_is_battery_ready(instance->power)) {
        front_display_matrix_start(instance);
        instance->enabled = true;
    }

    mavo_record_create(RECORD_FRONT_DISPLAY, instance);
    mavo_log_print_format(MavoLogLevelInfo, TAG, "Front Display Service started");
    mavo_event_loop_run(instance->event_loop);
    return 0;
}
