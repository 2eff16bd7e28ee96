/*
 * Runs one thread's event loop. Other threads and interrupts leave work in a list or bit mask
 * under a critical section, then raise a bit in the owner's notification slot. The run loop sleeps
 * on that slot until the nearer of the timer and tick deadlines, serves the raised bits in table
 * order, then gives one timer or the tick its turn. Work must be stored before its bit is raised,
 * or the owner could wake and find nothing. Callbacks run outside the critical sections, on the
 * owning thread.
 */
#include "lib/mavo/core/event_loop_i.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "platform/cpu/cpu.h"
#include "platform/kernel/rtos.h"

#define TAG "MavoEventLoop"

static uint32_t min_u32(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

void mavo_event_loop_check_owner(const MavoEventLoop* loop) {
    mavo_check(loop);
    mavo_check(mavo_thread_get_current_id() == loop->thread_id);
}

// Bits raised while the owner is busy stay in the slot until its next wait. From an interrupt,
// `woken` tells whether to switch tasks on the way out.
void mavo_event_loop_notify(MavoEventLoop* loop, uint32_t flags) {
    RtosTaskHandle owner = (RtosTaskHandle)loop->thread_id;
    if(cpu_get_ipsr() != CPU_EXCEPTION_THREAD) {
        int woken = 0;
        rtos_notify_from_isr(owner, MAVO_EVENT_LOOP_NOTIFY_SLOT, flags, &woken);
        rtos_yield_from_isr(woken);
    } else {
        rtos_notify(owner, MAVO_EVENT_LOOP_NOTIFY_SLOT, flags);
    }
}

// Zeroed memory already means stopped, no subscriptions, no tick and no custom callback; only the
// lists need explicit set-up. The caller must be a thread, since its id becomes the owner.
MavoEventLoop* mavo_event_loop_alloc(void) {
    MavoEventLoop* loop = (MavoEventLoop*)calloc(1, sizeof(MavoEventLoop));
    loop->thread_id = mavo_thread_get_current_id();
    mavo_check(loop->thread_id);
    mavo_event_loop_list_init(&loop->waiting_list);
    mavo_event_loop_list_init(&loop->timer_list);
    mavo_event_loop_list_init(&loop->timer_queue);
    mavo_event_loop_list_init(&loop->pending_queue);
    // Wake-ups meant for an earlier loop of this thread must not reach this one.
    RtosTaskHandle owner = (RtosTaskHandle)loop->thread_id;
    // Both the pending state and the bits go: a leftover Stop bit would end the first run at once.
    rtos_notify_state_clear(owner, MAVO_EVENT_LOOP_NOTIFY_SLOT);
    rtos_notify_value_clear(owner, MAVO_EVENT_LOOP_NOTIFY_SLOT, 0xFFFFFFFFu);
    return loop;
}

// The critical section covers only the unlinking. The entry then belongs to the caller, who must
// free it.
static MavoEventLoopPendingQueueItem* mavo_event_loop_pop_pending(MavoEventLoop* loop) {
    MAVO_CRITICAL_ENTER();
    MavoEventLoopListNode* node = mavo_event_loop_list_pop_front(&loop->pending_queue);
    MAVO_CRITICAL_EXIT();
    return node ? MAVO_EVENT_LOOP_LIST_ENTRY(node, MavoEventLoopPendingQueueItem, pending_queue) : NULL;
}

void mavo_event_loop_free(MavoEventLoop* loop) {
    mavo_event_loop_check_owner(loop);
    mavo_check(loop->state == MavoEventLoopStateStopped);

    // Queued timer requests are applied first, so that a timer whose stop or free is still waiting
    // does not fail the empty-list check below.
    mavo_event_loop_process_timer_queue(loop);
    mavo_check(mavo_event_loop_list_is_empty(&loop->timer_list));
    mavo_check(mavo_event_loop_list_is_empty(&loop->waiting_list));
    // A subscription left behind would point its object at freed memory.
    mavo_check(loop->tree.root == NULL, "Event loop freed with subscriptions");

    // Callbacks still pending are dropped without being called, so whatever their contexts own is
    // not released here.
    for(MavoEventLoopPendingQueueItem* entry; (entry = mavo_event_loop_pop_pending(loop));) free(entry);

    uint32_t flags = 0;
    // A zero timeout only collects the bits left in the slot for the debug log.
    if(rtos_notify_wait(MAVO_EVENT_LOOP_NOTIFY_SLOT, 0, MavoEventLoopFlagAll, &flags, 0) &&
       (flags & MavoEventLoopFlagAll)) {
        MAVO_LOG_D(TAG, "Some events were not processed: 0x%lx", (unsigned long)(flags & MavoEventLoopFlagAll));
    }
    free(loop);
}

// Only raises the bit and returns; the loop may still be inside a callback. Raised before the run
// starts, it ends that run at its first wait.
void mavo_event_loop_stop(MavoEventLoop* loop) {
    mavo_check(loop);
    mavo_event_loop_notify(loop, MavoEventLoopFlagStop);
}

void mavo_event_loop_pend_callback(MavoEventLoop* loop, MavoEventLoopPendingCallback callback,
                                   void* context) {
    mavo_check(loop);
    mavo_check(callback);
    mavo_check(!mavo_kernel_is_irq_or_masked());
    // Allocated before the critical section to keep the section short.
    MavoEventLoopPendingQueueItem* entry =
        (MavoEventLoopPendingQueueItem*)calloc(1, sizeof(MavoEventLoopPendingQueueItem));
    entry->callback = callback;
    entry->context = context;
    MAVO_CRITICAL_ENTER();
    mavo_event_loop_list_push_back(&loop->pending_queue, &entry->pending_queue);
    MAVO_CRITICAL_EXIT();
    mavo_event_loop_notify(loop, MavoEventLoopFlagPending);
}

// Entries that these callbacks pend run in the same pass.
static void mavo_event_loop_process_pending_callbacks(MavoEventLoop* loop) {
    // Each entry is unlinked before its callback, so a callback may pend more work. One that
    // always pends another holds up the timers and the tick.
    for(MavoEventLoopPendingQueueItem* entry; (entry = mavo_event_loop_pop_pending(loop));) {
        entry->callback(entry->context);
        free(entry);
    }
}

void mavo_event_loop_set_custom_event_callback(MavoEventLoop* loop,
                                               MavoEventLoopCustomCallback callback, void* context) {
    mavo_event_loop_check_owner(loop);
    mavo_check(callback);
    loop->custom.callback = callback;
    loop->custom.context = context;
    // Bits that piled up earlier had their wake-up used while no callback was set, so a new one is
    // raised for them.
    if(loop->custom.events) mavo_event_loop_notify(loop, MavoEventLoopFlagCustom);
}

void mavo_event_loop_set_custom_event(MavoEventLoop* loop, uint32_t events) {
    mavo_check(loop);
    MAVO_CRITICAL_ENTER();
    // Raising 0x1 and then 0x4 before a delivery gives one callback with 0x5.
    loop->custom.events |= events;
    MAVO_CRITICAL_EXIT();
    mavo_event_loop_notify(loop, MavoEventLoopFlagCustom);
}

// Without a callback the events keep accumulating until one is set.
static void mavo_event_loop_process_custom_events(MavoEventLoop* loop) {
    if(!loop->custom.callback) return;
    MAVO_CRITICAL_ENTER();
    // Read and reset in one critical section, so a bit raised in between is not lost. The callback
    // can receive 0: if a second event arrives after the wake-up but before this read, it is
    // delivered now, and its own wake-up then finds nothing left.
    uint32_t events = loop->custom.events;
    loop->custom.events = 0;
    MAVO_CRITICAL_EXIT();
    loop->custom.callback(events, loop->custom.context);
}

static bool mavo_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    // False tells the sender that the signal was not handled here.
    if(signal != MavoSignalExit) return false;
    mavo_event_loop_stop((MavoEventLoop*)context);
    return true;
}

// What each wake-up flag asks for, in the order they are served.
static const struct {
    // Handlers must cope with finding no work, as a bit can outlast the work it announced.
    uint32_t flag;
    void (*process)(MavoEventLoop* loop);
} mavo_event_loop_flag_handlers[] = {
    {MavoEventLoopFlagEvent, mavo_event_loop_process_waiting_list},
    {MavoEventLoopFlagTimer, mavo_event_loop_process_timer_queue},
    {MavoEventLoopFlagPending, mavo_event_loop_process_pending_callbacks},
    {MavoEventLoopFlagCustom, mavo_event_loop_process_custom_events},
};

void mavo_event_loop_run(MavoEventLoop* loop) {
    mavo_event_loop_check_owner(loop);
    MavoThread* thread = mavo_thread_get_current();
    mavo_check(thread);
    // A callback the thread already has is kept; such a thread must arrange its own stop on the
    // exit signal.
    if(!mavo_thread_get_signal_callback(thread)) {
        mavo_thread_set_signal_callback(thread, mavo_event_loop_signal_callback, loop);
    }

    mavo_event_loop_init_tick(loop);
    loop->state = MavoEventLoopStateRunning;

    for(;;) {
        // With 30 ticks to the next timer and 100 to the tick, the wait lasts at most 30.
        uint32_t timeout = min_u32(mavo_event_loop_get_timer_wait_time(loop),
                                   mavo_event_loop_get_tick_wait_time(loop));
        uint32_t flags = 0;
        // The wait clears the bits it returns, so each handler must finish its work or raise its
        // bit again. If Stop and Pending arrive together as 0x0A, the loop ends and the pended
        // entry stays queued.
        if(rtos_notify_wait(MAVO_EVENT_LOOP_NOTIFY_SLOT, 0, MavoEventLoopFlagAll, &flags, timeout)) {
            // A stop wins over everything that came with it.
            if(flags & MavoEventLoopFlagStop) break;
            for(size_t index = 0; index < MAVO_ARRAY_SIZE(mavo_event_loop_flag_handlers); index++) {
                if(flags & mavo_event_loop_flag_handlers[index].flag) {
                    mavo_event_loop_flag_handlers[index].process(loop);
                }
            }
        }
        // At most one timer per iteration; the tick gets only iterations in which none fired.
        if(!mavo_event_loop_process_expired_timers(loop)) mavo_event_loop_process_tick(loop);
    }

    loop->state = MavoEventLoopStateStopped;
    // Removed only if it is still the loop's own, so a callback installed during the run survives.
    if(mavo_thread_get_signal_callback(thread) == mavo_event_loop_signal_callback) {
        mavo_thread_set_signal_callback(thread, NULL, NULL);
    }
}
