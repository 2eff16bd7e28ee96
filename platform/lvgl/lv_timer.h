#pragma once

// Timers run by the periodic handler on the thread that calls it, under the toolkit lock.

#include <stdbool.h>
#include <stdint.h>

#include "platform/lvgl/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_timer_cb_t)(lv_timer_t* timer);

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_cb, uint32_t period, void* user_data);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
void lv_timer_ready(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void* lv_timer_get_user_data(lv_timer_t* timer);
// Runs the due timers; returns the milliseconds until the next one is due.
uint32_t lv_timer_handler(void);
// Calls lv_timer_handler only when the earliest timer is due.
void lv_timer_periodic_handler(void);

#ifdef __cplusplus
}
#endif
