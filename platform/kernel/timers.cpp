// The timer task "TimersSrv": runs software-timer callbacks and calls deferred from interrupts.
// Tasks and interrupts reach it only through its command queue.

#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/rtos_port.h"

namespace {

// Keeps software timers in a list sorted by expiry and runs their callbacks in one task. The
// public calls only queue a command; the timer task alone changes the list, so the list needs no
// lock. Each turn of the task fires what is due, sleeps until the next expiry or command, and then
// empties the queue. Callbacks and deferred functions share this task, so a slow one delays all
// the others. kernel_timers_start() must come before any timer command is sent.
enum TimerCommandKind : uint32_t {
    TimerCommandStart,
    TimerCommandChangePeriod,
    TimerCommandStop,
    TimerCommandDelete,
    TimerCommandCall,
};

struct TimerCommand {
    TimerCommandKind kind;
    // For TimerCommandCall this holds the caller's object, which need not be a timer.
    RtosTimer* timer;
    uint32_t value;
    uint64_t issued;  // tick at which the command was sent
    KernelDeferredFunction function;
};

struct TimerService {
    RtosQueue queue;
    RtosList active;  // sorted by expiry tick
    // Null until kernel_timers_start() has run; send_command() asserts on it.
    RtosTask* task;
};

TimerService service;

void arm(RtosTimer* timer, uint64_t expiry) {
    // Taken out first, so starting a timer that is already active moves it instead of linking it
    // twice. The key must be set before the sorted insert.
    kernel_list_remove(&timer->node);
    timer->expiry = expiry;
    timer->node.key = expiry;
    timer->active = 1;
    kernel_list_insert_sorted(&service.active, &timer->node);
}

void disarm(RtosTimer* timer) {
    kernel_list_remove(&timer->node);
    timer->active = 0;
}

void process_command(const TimerCommand& command) {
    RtosTimer* timer = command.timer;
    switch(command.kind) {
    case TimerCommandStart:
        RTOS_ASSERT(timer->period > 0);
        // Counts from the tick of sending, so time spent in the queue adds no delay. Sent at 1000
        // with a period of 50 and handled at 1007, the timer is due at 1050.
        arm(timer, command.issued + timer->period);
        break;
    case TimerCommandChangePeriod:
        timer->period = command.value;
        RTOS_ASSERT(timer->period > 0);
        // Counts from the tick of handling, unlike a start: handled at 1007 with a new period of
        // 50, it is due at 1057. This also starts a timer that was stopped.
        arm(timer, kernel_tick64() + timer->period);
        break;
    case TimerCommandStop:
    case TimerCommandDelete:
        // Delete does no more than stop. The record belongs to the caller and must stay valid
        // until this command has been handled.
        disarm(timer);
        break;
    case TimerCommandCall:
        command.function(timer, command.value);
        break;
    }
}

void process_expired() {
    while(RtosListNode* first = kernel_list_first(&service.active)) {
        // The list is sorted, so the first timer not yet due ends the search.
        if(first->key > kernel_tick64()) return;
        RtosTimer* timer = static_cast<RtosTimer*>(first->item);
        disarm(timer);
        // The next expiry follows from the last one, not from the present tick, so lateness does
        // not add up. With expiry 100, period 10 and tick 125, the callback runs for 100, 110 and
        // 120, and the timer then waits for 130.
        if(timer->auto_reload) arm(timer, timer->expiry + timer->period);
        // Runs after re-arming, so inside the callback a reloading timer reads as active and a
        // one-shot timer as stopped.
        timer->callback(timer);
    }
}

[[noreturn]] void timer_task(void*) {
    for(;;) {
        process_expired();
        // With no timer armed, only a command can wake the task.
        RtosTick wait = RTOS_WAIT_FOREVER;
        if(RtosListNode* first = kernel_list_first(&service.active)) {
            uint64_t ticks = first->key - kernel_tick64();
            // A long gap is cut to one tick below RTOS_WAIT_FOREVER, so it stays a timed wait; the
            // next turn works out the remainder.
            wait = ticks >= RTOS_WAIT_FOREVER ? RTOS_WAIT_FOREVER - 1 : RtosTick(ticks);
        }
        TimerCommand command;
        // Commands already queued are all handled before expiries are looked at again, so a queued
        // stop can still hold back a timer about to fire.
        if(rtos_queue_receive(&service.queue, &command, wait)) process_command(command);
        while(rtos_queue_receive(&service.queue, &command, 0)) process_command(command);
    }
}

// Success means the command was queued, not that it was carried out. A timer callback should pass
// a timeout of 0, since it runs in the very task that empties the queue.
int send_command(TimerCommandKind kind, RtosTimer* timer, uint32_t value, RtosTick timeout) {
    RTOS_ASSERT(timer && service.task);
    TimerCommand command = {kind, timer, value, kernel_tick64(), nullptr};
    // Before the scheduler runs nothing may wait.
    if(rtos_scheduler_state() != RtosSchedulerRunning) timeout = 0;
    return rtos_queue_send(&service.queue, &command, timeout);
}

}  // namespace

void kernel_timers_start(void) {
    kernel_list_init(&service.active);
    uint8_t* storage = static_cast<uint8_t*>(pvPortMalloc(RTOS_TIMER_QUEUE_LENGTH * sizeof(TimerCommand)));
    rtos_queue_create_static(RTOS_TIMER_QUEUE_LENGTH, sizeof(TimerCommand), storage, &service.queue);
    RtosTask* tcb;
    uint32_t* stack;
    uint32_t words;
    rtos_hook_timer_memory(&tcb, &stack, &words);
    // Created last, because the task uses the list and the queue as soon as it runs.
    service.task = rtos_task_create_static(reinterpret_cast<RtosTaskFunction>(timer_task),
                                           "TimersSrv", words, nullptr, RTOS_TIMER_PRIORITY, stack, tcb);
}

int kernel_timers_pend_call_from_isr(KernelDeferredFunction function, void* object, uint32_t value,
                                     int* woken) {
    // Built here and not through send_command(), which may wait and leaves the function null.
    TimerCommand command = {TimerCommandCall, static_cast<RtosTimer*>(object), value, kernel_tick64(), function};
    return rtos_queue_send_from_isr(&service.queue, &command, woken);
}

extern "C" {

RtosTimerHandle rtos_timer_create_static(const char* name, RtosTick period, int auto_reload,
                                         void* id, RtosTimerCallback callback, RtosTimer* timer) {
    RTOS_ASSERT(timer && callback);
    timer->node = RtosListNode{};
    // Leads process_expired() from the list node back to its timer.
    timer->node.item = timer;
    timer->name = name;
    // A period of 0 is accepted here, but trips the assertion in the timer task once the timer is
    // started.
    timer->period = period;
    timer->expiry = 0;
    timer->id = id;
    timer->callback = callback;
    timer->auto_reload = uint8_t(auto_reload != 0);
    timer->active = 0;
    return timer;
}

int rtos_timer_start(RtosTimerHandle timer, RtosTick timeout) {
    return send_command(TimerCommandStart, timer, 0, timeout);
}

int rtos_timer_change_period(RtosTimerHandle timer, RtosTick period, RtosTick timeout) {
    return send_command(TimerCommandChangePeriod, timer, period, timeout);
}

int rtos_timer_stop(RtosTimerHandle timer, RtosTick timeout) {
    return send_command(TimerCommandStop, timer, 0, timeout);
}

int rtos_timer_delete(RtosTimerHandle timer, RtosTick timeout) {
    return send_command(TimerCommandDelete, timer, 0, timeout);
}

int rtos_timer_is_active(RtosTimerHandle timer) {
    // The flag changes when the timer task handles a command, so a start still in the queue reads
    // as inactive.
    return timer->active;
}

void* rtos_timer_id(RtosTimerHandle timer) {
    return timer->id;
}

}  // extern "C"
