/*
 * Turns client calls into messages for the service thread and blocks until they are handled.
 * Because the caller waits, its frame buffer and the event flag stay valid for the whole exchange.
 */
#include "applications/services/front_display/front_display_i.h"
#include "lib/mavo/core/check.h"

// Must not be called on the service thread, which would then wait for a message that it has to
// handle itself.
void front_display_send_message(FrontDisplaySrv* instance, FrontDisplayMessage* message) {
    message->api_lock = mavo_event_flag_alloc();
    mavo_check(mavo_message_queue_put(instance->message_queue, message, MavoWaitForever) == MavoStatusOk);
    mavo_event_flag_wait(message->api_lock, 1u, MavoFlagWaitAny, MavoWaitForever);
    mavo_event_flag_free(message->api_lock);
}

void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer) {
    mavo_check(instance);
    mavo_check(frame_buffer);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    front_display_send_message(instance, &message);
}

void front_display_set_brightness(FrontDisplaySrv* instance, uint8_t brightness) {
    mavo_check(instance);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness;
    front_display_send_message(instance, &message);
}

// Read directly, without a message; 255 means that the light level decides.
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* instance) {
    mavo_check(instance);
    return (uint8_t)instance->brightness_override;
}
