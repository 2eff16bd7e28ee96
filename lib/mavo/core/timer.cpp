/*
 * Puts a callback and its context behind a kernel timer. Allocation creates the timer dormant,
 * starting gives it its real period, and on expiry the trampoline finds the object through the
 * timer's id and calls the callback.
 */
#include "lib/mavo/core/timer.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "platform/kernel/rtos.h"

namespace {

// A dormant timer's period until it is started.
constexpr uint32_t kPlaceholderPeriod = 0xFFFFFFFFU;

}  // namespace

struct MavoTimer {
    // The kernel works on this storage in place, so the object must outlive the timer's use.
    RtosTimer container;
    MavoTimerCallback cb_func;
    void* cb_context;
};

static void timer_trampoline(RtosTimer* kernel_timer) {
    MavoTimer* timer = (MavoTimer*)rtos_timer_id(kernel_timer);
    mavo_check(timer);
    timer->cb_func(timer->cb_context);
}

MavoTimer* mavo_timer_alloc(MavoTimerCallback func, MavoTimerType type, void* context) {
    mavo_check(!mavo_kernel_is_irq_or_masked());
    // Checked once here, which lets the trampoline call it without a test.
    mavo_check(func);
    MavoTimer* timer = (MavoTimer*)malloc(sizeof(MavoTimer));
    timer->cb_func = func;
    timer->cb_context = context;
    rtos_timer_create_static(NULL, kPlaceholderPeriod, type == MavoTimerTypePeriodic, timer, timer_trampoline,
                             &timer->container);
    return timer;
}

MavoStatus mavo_timer_start(MavoTimer* timer, uint32_t ticks) {
    mavo_check(!mavo_kernel_is_irq_or_masked());
    mavo_check(timer);
    mavo_check(ticks < MavoWaitForever);
    // Setting the period is also what starts the timer, so the placeholder never counts down.
    if(!rtos_timer_change_period(&timer->container, ticks, MavoWaitForever)) return MavoStatusErrorResource;
    return MavoStatusOk;
}

MavoStatus mavo_timer_stop(MavoTimer* timer) {
    mavo_check(!mavo_kernel_is_irq_or_masked());
    mavo_check(timer);
    // A failed stop crashes here, so callers only ever see Ok.
    mavo_check(rtos_timer_stop(&timer->container, MavoWaitForever));
    return MavoStatusOk;
}

bool mavo_timer_is_running(MavoTimer* timer) {
    mavo_check(timer);
    return rtos_timer_is_active(&timer->container);
}
