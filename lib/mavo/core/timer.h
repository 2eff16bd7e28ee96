/*
 * Lets callers allocate a one-shot or periodic timer, then start it with a period in ticks;
 * allocating, starting and stopping are refused in interrupts, while the running query isn't.
 */
#pragma once

// Software timers whose callbacks run on the kernel's timer task.

#include "lib/mavo/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    MavoTimerTypeOnce = 0,
    MavoTimerTypePeriodic = 1,
} MavoTimerType;

typedef void (*MavoTimerCallback)(void* context);

typedef struct MavoTimer MavoTimer;

MavoTimer* mavo_timer_alloc(MavoTimerCallback func, MavoTimerType type, void* context);
MavoStatus mavo_timer_start(MavoTimer* timer, uint32_t ticks);
MavoStatus mavo_timer_stop(MavoTimer* timer);
bool mavo_timer_is_running(MavoTimer* timer);

#ifdef __cplusplus
}
#endif
