#pragma once

// One-shot and periodic timers whose callbacks run on an event loop's own thread, between its
// subscription callbacks. Every call is for the loop's owner thread; changes are queued and
// take effect when the loop next wakes, which it does at once.

#include <stdbool.h>
#include <stdint.h>

#include "lib/mavo/core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    MavoEventLoopTimerTypeOnce = 0,
    MavoEventLoopTimerTypePeriodic = 1,
} MavoEventLoopTimerType;

typedef struct MavoEventLoopTimer MavoEventLoopTimer;

typedef void (*MavoEventLoopTimerCallback)(void* context);

MavoEventLoopTimer* mavo_event_loop_timer_alloc(MavoEventLoop* loop, MavoEventLoopTimerCallback callback,
                                                MavoEventLoopTimerType type, void* context);
// The memory goes when the loop applies the request; no call on the timer may follow.
void mavo_event_loop_timer_free(MavoEventLoopTimer* timer);

void mavo_event_loop_timer_start(MavoEventLoopTimer* timer, uint32_t interval);
// Starts the countdown again with the interval in force.
void mavo_event_loop_timer_restart(MavoEventLoopTimer* timer);
void mavo_event_loop_timer_stop(MavoEventLoopTimer* timer);

// The interval in force, not one that a pending start will bring.
uint32_t mavo_event_loop_timer_get_interval(const MavoEventLoopTimer* timer);
// As of the last applied request.
uint32_t mavo_event_loop_timer_get_remaining_time(const MavoEventLoopTimer* timer);
bool mavo_event_loop_timer_is_running(const MavoEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
