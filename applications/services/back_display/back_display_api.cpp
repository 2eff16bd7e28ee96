/*
 * Holds the client calls and the contrast arithmetic of the back panel. Drawing and brightness
 * calls change the shared instance on the caller's thread and post events; the service thread then
 * swaps buffers, writes to the panel and saves the setting.
 */
#include <math.h>

#include "applications/services/back_display/back_display_i.h"
#include "lib/mavo/core/check.h"

#define BACK_DISPLAY_CONTRAST_MAX 118u
#define BACK_DISPLAY_LIGHT_LEVEL_MAX 10u

size_t back_display_get_width(void) {
    return SSD1320_WIDTH;
}

size_t back_display_get_height(void) {
    return SSD1320_HEIGHT;
}

void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    mavo_check(instance);
    mavo_check(data);
    mavo_check(mavo_mutex_acquire(instance->buffers_mutex, MavoWaitForever) == MavoStatusOk);
    uint8_t* out = instance->draw_buffer;
    for(size_t i = 0; i < SSD1320_FRAME_SIZE; i++) {
        // Two pixels share a byte, the first in the low nibble: 0xFF then 0x80 gives 0x0F | 0x80 =
        // 0x8F. The loop reads 2 * SSD1320_FRAME_SIZE bytes from data.
        out[i] = (uint8_t)((data[2 * i] >> 4) | (data[2 * i + 1] & 0xF0u));
    }
    mavo_mutex_release(instance->buffers_mutex);
    mavo_event_loop_set_custom_event(instance->event_loop, BackDisplayEventDraw);
}

void back_display_set_brightness(BackDisplaySrv* instance, uint8_t brightness) {
    mavo_check(instance);
    instance->brightness_override = brightness;
    mavo_event_loop_set_custom_event(instance->event_loop,
                                     BackDisplayEventLightLevelUpdate | BackDisplayEventSaveConfig);
}

uint8_t back_display_get_brightness(BackDisplaySrv* instance) {
    mavo_check(instance);
    return (uint8_t)instance->brightness_override;
}

uint8_t back_display_contrast_for_level(uint32_t level) {
    if(level > BACK_DISPLAY_LIGHT_LEVEL_MAX) level = BACK_DISPLAY_LIGHT_LEVEL_MAX;
    // An exponential curve: level 5 gives 7.14 * 1.324^5, about 29.09, which is cut to 29.
    uint8_t contrast = (uint8_t)(7.1433773f * powf(1.3242648f, (float)level));
    if(contrast == 0) contrast = 1;
    if(contrast > BACK_DISPLAY_CONTRAST_MAX) contrast = BACK_DISPLAY_CONTRAST_MAX;
    return contrast;
}

uint8_t back_display_contrast(const BackDisplaySrv* instance) {
    if(instance->brightness_override == BACK_DISPLAY_BRIGHTNESS_UNSET) return instance->sensor_contrast;
    uint32_t brightness = (uint32_t)instance->brightness_override;
    // A negative setting becomes a huge unsigned number in the cast above, so it ends at 100 as
    // well.
    if(brightness > 100u) brightness = 100u;
    // Maps 0..100 to 1..118: 50 gives 5850 / 100 + 1 = 59.
    return (uint8_t)(brightness * 117u / 100u + 1u);
}
