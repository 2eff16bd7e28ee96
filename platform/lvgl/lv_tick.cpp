// Without a tick source time stands still; without a delay callback a delay returns at once.

#include "platform/lvgl/lv_tick.h"

static lv_tick_get_cb_t tick_cb;
static lv_delay_cb_t delay_cb;

void lv_tick_set_cb(lv_tick_get_cb_t cb) { tick_cb = cb; }
void lv_delay_set_cb(lv_delay_cb_t cb) { delay_cb = cb; }
uint32_t lv_tick_get(void) { return tick_cb ? tick_cb() : 0; }
uint32_t lv_tick_elaps(uint32_t prev_tick) { return lv_tick_get() - prev_tick; }

void lv_delay_ms(uint32_t ms) {
    if(delay_cb) delay_cb(ms);
}
