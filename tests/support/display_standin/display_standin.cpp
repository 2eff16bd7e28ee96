// The stand-in copies each frame on the caller's thread, as the back display packs its frames;
// the front display would copy on its own thread while the caller waits, with the same result.

#include "tests/support/display_standin/display_standin.h"

#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/mutex.h"
#include "lib/mavo/core/record.h"

struct FrontDisplaySrv {
    uint8_t last_frame[DISPLAY_STANDIN_FRONT_FRAME_SIZE];
    uint32_t frames;
};

struct BackDisplaySrv {
    MavoMutex* buffers_mutex;
    uint8_t last_frame[DISPLAY_STANDIN_BACK_FRAME_SIZE];
    uint32_t frames;
};

namespace {

FrontDisplaySrv front;
BackDisplaySrv back;

}  // namespace

void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer) {
    mavo_check(instance);
    mavo_check(frame_buffer);
    memcpy(instance->last_frame, frame_buffer, sizeof(instance->last_frame));
    instance->frames++;
}

void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    mavo_check(instance);
    mavo_check(data);
    mavo_mutex_acquire(instance->buffers_mutex, MavoWaitForever);
    memcpy(instance->last_frame, data, sizeof(instance->last_frame));
    instance->frames++;
    mavo_mutex_release(instance->buffers_mutex);
}

size_t back_display_get_width(void) { return DISPLAY_STANDIN_BACK_WIDTH; }
size_t back_display_get_height(void) { return DISPLAY_STANDIN_BACK_HEIGHT; }

void display_standin_publish(void) {
    back.buffers_mutex = mavo_mutex_alloc(MavoMutexTypeNormal);
    mavo_record_create("front_display", &front);
    mavo_record_create("back_display", &back);
}

const uint8_t* display_standin_front_frame(void) { return front.last_frame; }
const uint8_t* display_standin_back_frame(void) { return back.last_frame; }
uint32_t display_standin_front_frames(void) { return front.frames; }
uint32_t display_standin_back_frames(void) { return back.frames; }
