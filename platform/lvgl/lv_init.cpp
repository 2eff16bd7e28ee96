// Start-up of the toolkit and its global lock.

#include "platform/lvgl/lv_init.h"

#include "platform/lvgl/lv_draw.h"
#include "platform/lvgl/lv_mem.h"
#include "platform/lvgl/lv_os.h"

namespace {

bool initialized;
lv_mutex_t general_lock;

}  // namespace

void lv_init(void) {
    if(initialized) return;
    lv_mem_init();
    lv_mutex_init(&general_lock);
    lv_draw_init();
    initialized = true;
}

bool lv_is_initialized(void) { return initialized; }

void lv_lock(void) { lv_mutex_lock(&general_lock); }
void lv_unlock(void) { lv_mutex_unlock(&general_lock); }
