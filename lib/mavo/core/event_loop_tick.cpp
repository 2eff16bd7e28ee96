/*
 * Drives one optional periodic callback of the loop. Setting it records the interval and a start
 * time, the wait-time query feeds that into the loop's sleep, and processing fires the callback
 * once the interval has passed.
 */
#include "lib/mavo/core/event_loop_i.h"

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"

void mavo_event_loop_tick_set(MavoEventLoop* loop, uint32_t interval, MavoEventLoopTickCallback callback,
                              void* context) {
    mavo_event_loop_check_owner(loop);
    mavo_check(!callback || interval > 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = mavo_get_tick();
}

void mavo_event_loop_init_tick(MavoEventLoop* loop) {
    if(loop->tick.callback) loop->tick.prev_time = mavo_get_tick();
}

uint32_t mavo_event_loop_get_tick_wait_time(MavoEventLoop* loop) {
    if(!loop->tick.callback) return MavoWaitForever;
    return mavo_event_loop_remaining_time(loop->tick.prev_time, loop->tick.interval, mavo_get_tick());
}

// One interval at a time, so a loop that fell behind catches up tick by tick and keeps its phase.
void mavo_event_loop_process_tick(MavoEventLoop* loop) {
    if(!loop->tick.callback) return;
    if(mavo_get_tick() - loop->tick.prev_time < loop->tick.interval) return;
    // Moved on before the callback, so a callback that sets a new tick keeps its fresh start time.
    // With interval 100 and prev_time 1000, calls at 1250 fire twice and stop at 1200.
    loop->tick.prev_time += loop->tick.interval;
    loop->tick.callback(loop->tick.callback_context);
}
