/*
 * Runs the back panel from one service thread. Callers pack frames into draw_buffer and post a
 * Draw event; the handler swaps the two buffers, and the panel's next frame-sync edge sends the
 * filled one. Brightness changes arrive as events too, so panel writes and config saving stay on
 * this thread. buffers_mutex keeps the swap apart from a caller that is still packing.
 */
#include <stdlib.h>
#include <string.h>

#include "applications/services/back_display/back_display_i.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/record.h"
#include "lib/mavo/core/thread.h"
#include "lib/toolbox/json_config.h"
#include "targets/main_board/mavo_hal/mavo_hal_gpio.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"

#define BACK_DISPLAY_CONFIG_PATH "/data/config.json"
#define BACK_DISPLAY_CONFIG_KEY "brightness"

static void back_display_apply_brightness(BackDisplaySrv* instance) {
    ssd1320_set_contrast(back_display_contrast(instance));
}

// Runs from the pin interrupt, so it just posts an event and leaves the panel transfer to the
// service thread.
static void back_display_frame_sync(void* context) {
    mavo_check(context);
    BackDisplaySrv* instance = (BackDisplaySrv*)context;
    mavo_event_loop_set_custom_event(instance->event_loop, BackDisplayEventTearing);
}

static void back_display_events(uint32_t events, void* context) {
    BackDisplaySrv* instance = (BackDisplaySrv*)context;
    if(events & BackDisplayEventDraw) {
        // A caller holds this mutex while it packs a frame, so the pointers cannot be exchanged
        // under its loop.
        mavo_check(mavo_mutex_acquire(instance->buffers_mutex, MavoWaitForever) == MavoStatusOk);
        uint8_t* drawn = instance->draw_buffer;
        instance->draw_buffer = instance->send_buffer;
        instance->send_buffer = drawn;
        instance->dirty = true;
        mavo_mutex_release(instance->buffers_mutex);
    }
    // Tested after Draw, so a frame swapped in during this same call can still use this edge.
    // Without a new frame dirty stays false and the edge sends nothing.
    if((events & BackDisplayEventTearing) && instance->dirty) {
        ssd1320_draw(instance->send_buffer);
        instance->dirty = false;
    }
    if(events & BackDisplayEventLightLevelUpdate) back_display_apply_brightness(instance);
    if(events & BackDisplayEventSaveConfig) {
        json_config_write_single_int(BACK_DISPLAY_CONFIG_PATH, BACK_DISPLAY_CONFIG_KEY, instance->brightness_override);
    }
}

int32_t back_display_srv(void* arg) {
    (void)arg;
    BackDisplaySrv* instance = (BackDisplaySrv*)malloc(sizeof(BackDisplaySrv));
    mavo_check(instance);
    memset(instance, 0, sizeof(*instance));
    instance->event_loop = mavo_event_loop_alloc();
    instance->buffers_mutex = mavo_mutex_alloc(MavoMutexTypeNormal);
    instance->send_buffer = instance->data[0];
    instance->draw_buffer = instance->data[1];
    instance->dirty = false;

    int brightness_default = BACK_DISPLAY_BRIGHTNESS_UNSET;
    instance->brightness_override = BACK_DISPLAY_BRIGHTNESS_UNSET;
    json_config_read_single_int(BACK_DISPLAY_CONFIG_PATH, BACK_DISPLAY_CONFIG_KEY, &instance->brightness_override,
                                &brightness_default);
    instance->sensor_contrast = back_display_contrast_for_level(0);

    mavo_event_loop_set_custom_event_callback(instance->event_loop, back_display_events, instance);

    ssd1320_init();
    back_display_apply_brightness(instance);

    // The event callback, panel and contrast are ready before this interrupt can post events. The
    // record comes after it, so clients find an instance that is fully set up.
    mavo_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    mavo_hal_gpio_add_int_callback(&gpio_back_display_fr, back_display_frame_sync, instance);

    mavo_thread_set_current_priority(MavoThreadPriorityHigh);
    mavo_record_create(RECORD_BACK_DISPLAY, instance);
    mavo_event_loop_run(instance->event_loop);
    return 0;
}
