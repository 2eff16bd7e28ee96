// Tasks, the tick, blocking and waking, context switches, notifications and critical sections.

#include <string.h>

#include "platform/cpu/cpu.h"
#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/rtos_port.h"

namespace {

// The kernel's whole shared state. The running task stays on the ready list of its priority, so a
// list count above 1 there means that others are waiting for a turn.
struct Scheduler {
    bool initialised;
    RtosSchedulerState state;
    // Nesting depth of rtos_scheduler_suspend; switches are held back while it is not 0.
    uint32_t suspended;
    // Ticks that arrived during suspension, added in one go on resume.
    uint32_t pended_ticks;
    // Records that a switch was wanted while the scheduler was suspended.
    bool yield_pending;
    uint32_t critical_nesting;
    // Kept in 64 bits so that wake times do not wrap. The public calls return the low 32 bits,
    // which wrap after about 49.7 days at 1 ms a tick.
    uint64_t tick;
    RtosList ready[RTOS_PRIORITIES];
    RtosList delayed;    // sorted by wake tick
    RtosList suspended_tasks;
    RtosTask* current;
    RtosTask* idle;
};

Scheduler scheduler;

// Called from both task creation and scheduler start, so tasks may be created first. The flag
// keeps a later call from emptying lists already in use.
void initialise() {
    if(scheduler.initialised) return;
    for(RtosList& list : scheduler.ready) kernel_list_init(&list);
    kernel_list_init(&scheduler.delayed);
    kernel_list_init(&scheduler.suspended_tasks);
    scheduler.initialised = true;
}

RtosTask* task_of(RtosListNode* node) {
    return static_cast<RtosTask*>(node->item);
}

// Takes the task off whichever list holds its state node, be it delayed, suspended or ready, and
// puts it last among its equals. The event node is left to the caller.
void make_ready(RtosTask* task) {
    kernel_list_remove(&task->state_node);
    task->state = RtosTaskStateReady;
    kernel_list_append(&scheduler.ready[task->priority], &task->state_node);
}

uint32_t top_ready_priority() {
    // The test comes before the decrement, so the loop visits 31 down to 0 without the unsigned
    // counter wrapping inside it.
    for(uint32_t priority = RTOS_PRIORITIES; priority-- > 0;) {
        if(scheduler.ready[priority].count) return priority;
    }
    return 0;
}

// Needs at least one ready task, a role the idle task fills.
RtosTask* highest_ready() {
    return task_of(kernel_list_first(&scheduler.ready[top_ready_priority()]));
}

// Moves the running task behind its equals, so tasks of one priority take turns.
void rotate_current() {
    RtosTask* current = scheduler.current;
    if(current && current->state == RtosTaskStateRunning) {
        RtosList* list = &scheduler.ready[current->priority];
        if(list->count > 1) {
            kernel_list_remove(&current->state_node);
            kernel_list_append(list, &current->state_node);
        }
    }
}

// An equal priority does not pre-empt; equals take turns through rotate_current instead.
bool outranks_current(const RtosTask* task) {
    return scheduler.current == nullptr || task->priority > scheduler.current->priority;
}

// Advances the tick by `ticks`; returns true if a task woke that outranks the running one.
bool advance_ticks(uint32_t ticks) {
    scheduler.tick += ticks;
    bool preempt = false;
    for(;;) {
        RtosListNode* first = kernel_list_first(&scheduler.delayed);
        // The list is sorted by wake tick, so the first node still in the future ends the search.
        // If the tick moves from 100 to 105 with keys 102, 105 and 110, the first two tasks wake.
        if(!first || first->key > scheduler.tick) break;
        RtosTask* task = task_of(first);
        // The task also leaves the object it was waiting on, or a later give could wake it for a
        // wait that is already over.
        kernel_list_remove(&task->event_node);
        task->wake_by_timeout = 1;
        make_ready(task);
        preempt |= outranks_current(task);
    }
    return preempt;
}

[[noreturn]] void idle_task(void*) {
    for(;;) {
        rtos_hook_idle();
        if(scheduler.ready[RTOS_IDLE_PRIORITY].count > 1 || top_ready_priority() != RTOS_IDLE_PRIORITY) {
            rtos_task_yield();
            continue;
        }
        // With interrupts masked, no handler can ready a task or change the delayed list between
        // reading the next wake time and going to sleep.
        cpu_irq_disable();
        RtosListNode* next = kernel_list_first(&scheduler.delayed);
        uint32_t expected = RTOS_WAIT_FOREVER;
        if(next) {
            uint64_t ticks = next->key - scheduler.tick;
            // RTOS_WAIT_FOREVER would mean a sleep without limit, so a longer finite wait is cut
            // to one tick less. The loop then simply sleeps again.
            expected = ticks >= RTOS_WAIT_FOREVER ? RTOS_WAIT_FOREVER - 1 : uint32_t(ticks);
        }
        uint32_t elapsed = rtos_port_sleep(expected);
        // The ticks slept through are added before interrupts are let in, so handlers see the tick
        // count brought up to date.
        bool preempt = advance_ticks(elapsed);
        cpu_irq_enable();
        if(preempt) kernel_yield();
    }
}

}  // namespace

uint64_t kernel_tick64(void) {
    return scheduler.tick;
}

RtosTask* kernel_current(void) {
    return scheduler.current;
}

bool kernel_in_isr(void) {
    return cpu_get_ipsr() != 0;
}

// With start 1000 and timeout 50, tick 1030 leaves 20, and tick 1050 or later leaves 0.
// RTOS_WAIT_FOREVER is passed through and never runs down.
RtosTick kernel_remaining(uint64_t start, RtosTick timeout) {
    if(timeout == RTOS_WAIT_FOREVER) return RTOS_WAIT_FOREVER;
    uint64_t elapsed = scheduler.tick - start;
    return elapsed >= timeout ? 0 : RtosTick(timeout - elapsed);
}

// Only requests the switch; rtos_port_switch_handler chooses the next task when the exception is
// taken.
void kernel_yield(void) {
    cpu_pend_context_switch();
}

void kernel_yield_if(bool preempt) {
    if(preempt) kernel_yield();
}

// Puts the running task to sleep on an object's waiters, on the delayed list, or on both. Returns
// false if the timeout ended the wait. Being woken does not prove that the awaited thing is still
// there, so send and receive test again.
bool kernel_block(RtosList* waiters, RtosTick timeout) {
    RtosTask* task = scheduler.current;
    RTOS_ASSERT(scheduler.state == RtosSchedulerRunning && !kernel_in_isr());
    RTOS_ASSERT(scheduler.critical_nesting == 0 && cpu_get_primask() == 0);
    // With the scheduler suspended the switch away would be held back and the task would run on
    // while marked blocked.
    RTOS_ASSERT(scheduler.suspended == 0);
    // The state node serves the ready and the delayed list in turn, so it must leave one before it
    // joins the other.
    kernel_list_remove(&task->state_node);
    task->state = RtosTaskStateBlocked;
    task->wake_by_timeout = 0;
    if(waiters) {
        // The key is the priority inverted, so that ascending order puts the most urgent first:
        // priority 31 gets key 0 and priority 0 gets key 31. Equal priorities keep their order of
        // arrival.
        task->event_node.key = RTOS_PRIORITIES - 1 - task->priority;
        kernel_list_insert_sorted(waiters, &task->event_node);
    }
    // A wait without limit stays off the delayed list, so the tick never ends it.
    if(timeout != RTOS_WAIT_FOREVER) {
        task->state_node.key = scheduler.tick + timeout;
        kernel_list_insert_sorted(&scheduler.delayed, &task->state_node);
    }
    kernel_yield();
    // Reached once the task has been switched back in; advance_ticks sets the flag if time ran
    // out.
    return !task->wake_by_timeout;
}

// Ends a wait early. make_ready takes the state node off the delayed list, which cancels the
// timeout.
bool kernel_wake(RtosTask* task) {
    kernel_list_remove(&task->event_node);
    make_ready(task);
    // A switch cannot happen while the scheduler is suspended, so the need for one is kept for
    // rtos_scheduler_resume.
    if(scheduler.suspended) scheduler.yield_pending |= outranks_current(task);
    return outranks_current(task);
}

bool kernel_wake_first(RtosList* waiters) {
    RtosListNode* first = kernel_list_first(waiters);
    return first ? kernel_wake(task_of(first)) : false;
}

// Changes the priority in force, not base_priority, and moves the task in each list whose order
// depends on it.
void kernel_set_priority(RtosTask* task, uint32_t priority) {
    if(task->priority == priority) return;
    task->priority = priority;
    if(task->state == RtosTaskStateReady || task->state == RtosTaskStateRunning) {
        kernel_list_remove(&task->state_node);
        kernel_list_append(&scheduler.ready[priority], &task->state_node);
    }
    if(kernel_list_contains(&task->event_node)) {
        // Read before the removal, which clears the node's list pointer.
        RtosList* waiters = static_cast<RtosList*>(task->event_node.list);
        kernel_list_remove(&task->event_node);
        task->event_node.key = RTOS_PRIORITIES - 1 - priority;
        kernel_list_insert_sorted(waiters, &task->event_node);
    }
}

void kernel_inherit_priority(RtosTask* holder) {
    RtosTask* current = scheduler.current;
    // Inheritance only raises: a holder at 3 blocked on by a task at 7 runs at 7, while a holder
    // at 9 is left alone.
    if(holder && holder->priority < current->priority) kernel_set_priority(holder, current->priority);
}

bool kernel_disinherit_priority(RtosTask* holder) {
    holder->mutexes_held--;
    // A raised priority may be owed to another mutex still held, so it is dropped only with the
    // last one.
    if(holder->priority == holder->base_priority || holder->mutexes_held != 0) return false;
    kernel_set_priority(holder, holder->base_priority);
    // True if the lowered holder now has a more urgent ready task above it.
    return highest_ready()->priority > holder->priority;
}

void kernel_disinherit_after_timeout(RtosTask* holder, uint32_t highest_waiter) {
    // With several mutexes held, the raise may come from a waiter on another one, so it is left in
    // force.
    if(!holder || holder->mutexes_held != 1) return;
    // With base priority 2, a raise to 9 by the waiter that gave up and another waiter at 5, the
    // holder falls to 5, not to 2.
    uint32_t target = highest_waiter > holder->base_priority ? highest_waiter : holder->base_priority;
    if(target != holder->priority) kernel_set_priority(holder, target);
}

extern "C" {

void rtos_port_switch_handler(void) {
    if(scheduler.suspended) {
        // The request is remembered, and rtos_scheduler_resume makes it again.
        scheduler.yield_pending = true;
        return;
    }
    scheduler.yield_pending = false;
    RtosTask* previous = scheduler.current;
    // A task that has just blocked or been suspended already has its new state, which must not be
    // overwritten.
    if(previous->state == RtosTaskStateRunning) previous->state = RtosTaskStateReady;
    RtosTask* next = highest_ready();
    next->state = RtosTaskStateRunning;
    scheduler.current = next;
    // The previous task may still be the best choice, in which case it just carries on.
    if(next != previous) rtos_port_switch(previous->context, next->context);
}

void rtos_scheduler_start(void) {
    initialise();
    RtosTask* tcb;
    uint32_t* stack;
    uint32_t words;
    rtos_hook_idle_memory(&tcb, &stack, &words);
    // The idle task is created before the first choice of task below, so highest_ready has
    // something to find.
    scheduler.idle = rtos_task_create_static(
        reinterpret_cast<RtosTaskFunction>(idle_task), "(-_-)", words, nullptr,
        RTOS_IDLE_PRIORITY, stack, tcb);
    kernel_timers_start();
    // Masked so that no interrupt meets the scheduler marked as running before a current task has
    // been chosen.
    cpu_irq_disable();
    scheduler.state = RtosSchedulerRunning;
    scheduler.tick = 0;
    scheduler.current = highest_ready();
    scheduler.current->state = RtosTaskStateRunning;
    rtos_port_start_first_task(scheduler.current->context);
}

// Suspension is worked out from the nesting count; the stored state stays at running.
RtosSchedulerState rtos_scheduler_state(void) {
    if(scheduler.state == RtosSchedulerRunning && scheduler.suspended) return RtosSchedulerSuspended;
    return scheduler.state;
}

void rtos_scheduler_suspend(void) {
    rtos_port_touch();
    scheduler.suspended++;
}

int rtos_scheduler_resume(void) {
    RTOS_ASSERT(scheduler.suspended);
    // Only the outermost resume acts, so two suspends need two resumes.
    if(--scheduler.suspended) return 0;
    bool preempt = scheduler.yield_pending;
    if(scheduler.pended_ticks) {
        // Tasks whose wake time passed during suspension are made ready here, all in one step.
        preempt |= advance_ticks(scheduler.pended_ticks);
        scheduler.pended_ticks = 0;
    }
    if(scheduler.state == RtosSchedulerRunning && preempt) {
        kernel_yield();
        return 1;
    }
    rtos_port_touch();
    return 0;
}

void rtos_critical_enter(void) {
    // The mask goes up before the count changes, so an interrupt held off by it cannot come in
    // between.
    cpu_set_basepri(CPU_PRIORITY_FIELD(RTOS_MAX_SYSCALL_PRIORITY));
    scheduler.critical_nesting++;
}

void rtos_critical_exit(void) {
    RTOS_ASSERT(scheduler.critical_nesting);
    // The mask is lowered only by the outermost exit, so an inner section cannot open up the one
    // around it.
    if(--scheduler.critical_nesting == 0) cpu_set_basepri(0);
}

// Returns the old mask for rtos_irq_mask_clear to restore, so nested pairs unwind correctly
// without a counter.
uint32_t rtos_irq_mask_set(void) {
    uint32_t previous = cpu_get_basepri();
    cpu_set_basepri(CPU_PRIORITY_FIELD(RTOS_MAX_SYSCALL_PRIORITY));
    return previous;
}

void rtos_irq_mask_clear(uint32_t previous) {
    cpu_set_basepri(previous);
}

void rtos_yield_from_isr(int woken) {
    if(woken) cpu_pend_context_switch();
}

RtosTick rtos_tick_count(void) {
    rtos_port_touch();
    return RtosTick(scheduler.tick);
}

RtosTick rtos_tick_count_from_isr(void) {
    return RtosTick(scheduler.tick);
}

void rtos_tick_handler(void) {
    if(scheduler.state != RtosSchedulerRunning) return;
    // Waking tasks is put off until resume, but the ticks are counted so that no time is lost.
    if(scheduler.suspended) {
        scheduler.pended_ticks++;
        return;
    }
    bool preempt = advance_ticks(1);
    // Tasks of equal priority share the processor in slices of one tick: the running task goes to
    // the back and a switch is requested even if nothing woke.
    if(scheduler.current && scheduler.ready[scheduler.current->priority].count > 1) {
        rotate_current();
        preempt = true;
    }
    if(preempt) cpu_pend_context_switch();
}

RtosTaskHandle rtos_task_create_static(RtosTaskFunction function, const char* name,
                                       uint32_t stack_words, void* parameter, uint32_t priority,
                                       uint32_t* stack, RtosTask* tcb) {
    RTOS_ASSERT(function && stack && tcb && priority < RTOS_PRIORITIES && stack_words > 0);
    initialise();
    rtos_port_touch();
    // Zeroing leaves both list nodes off every list, which the removal inside make_ready relies
    // on.
    memset(tcb, 0, sizeof(*tcb));
    tcb->state_node.item = tcb;
    tcb->event_node.item = tcb;
    tcb->priority = priority;
    tcb->base_priority = priority;
    // Copies at most 31 characters into the zeroed 32-byte array, so a longer name is cut and
    // still ends in a null.
    if(name) strncpy(tcb->name, name, RTOS_TASK_NAME_LENGTH);
    tcb->stack = stack;
    tcb->stack_words = stack_words;
    tcb->function = function;
    tcb->parameter = parameter;
    tcb->context = rtos_port_context_create(tcb);
    // The context must exist by now, because a ready task may be chosen at the next switch.
    make_ready(tcb);
    if(scheduler.state == RtosSchedulerRunning && outranks_current(tcb)) kernel_yield();
    return tcb;
}

void rtos_task_delete(RtosTaskHandle task) {
    rtos_port_touch();
    // The running task cannot be deleted, since its own context is destroyed below.
    RTOS_ASSERT(task && task != scheduler.current);
    kernel_list_remove(&task->state_node);
    kernel_list_remove(&task->event_node);
    task->state = RtosTaskStateDeleted;
    rtos_port_context_destroy(task->context);
    task->context = nullptr;
}

void rtos_task_suspend(RtosTaskHandle task) {
    rtos_port_touch();
    if(!task) task = scheduler.current;
    kernel_list_remove(&task->state_node);
    // Suspending a blocked task also takes it out of its wait. Once resumed, a task inside send or
    // receive tests the queue again and blocks for the time left.
    kernel_list_remove(&task->event_node);
    task->state = RtosTaskStateSuspended;
    kernel_list_append(&scheduler.suspended_tasks, &task->state_node);
    if(task == scheduler.current && scheduler.state == RtosSchedulerRunning) kernel_yield();
}

void rtos_task_resume(RtosTaskHandle task) {
    rtos_port_touch();
    RTOS_ASSERT(task);
    // Resumes are not counted or stored: one for a task that is not suspended does nothing.
    if(task->state != RtosTaskStateSuspended) return;
    make_ready(task);
    if(scheduler.state == RtosSchedulerRunning) kernel_yield_if(outranks_current(task));
}

void rtos_task_priority_set(RtosTaskHandle task, uint32_t priority) {
    rtos_port_touch();
    RTOS_ASSERT(priority < RTOS_PRIORITIES);
    if(!task) task = scheduler.current;
    // An inherited priority stays in force until the mutex is given back.
    bool inherited = task->priority != task->base_priority;
    task->base_priority = priority;
    // With base 3 and an inherited 8, setting 5 changes only the base and the task stays at 8,
    // while setting 10 takes effect at once.
    if(!inherited || priority > task->priority) kernel_set_priority(task, priority);
    // Compares the best ready task with the running one, which covers both raising another task
    // and lowering the caller.
    if(scheduler.state == RtosSchedulerRunning && highest_ready()->priority > scheduler.current->priority) {
        kernel_yield();
    }
}

// Gives the priority in force, which may be an inherited one.
uint32_t rtos_task_priority_get(RtosTaskHandle task) {
    return (task ? task : scheduler.current)->priority;
}

RtosTaskHandle rtos_task_current(void) {
    return scheduler.current;
}

RtosTaskHandle rtos_task_idle_handle(void) {
    return scheduler.idle;
}

const char* rtos_task_name(RtosTaskHandle task) {
    return (task ? task : scheduler.current)->name;
}

uint32_t rtos_task_stack_high_water_mark(RtosTaskHandle task) {
    if(!task) task = scheduler.current;
    return rtos_port_unused_stack_words(task->context, task->stack_words);
}

void rtos_task_delay(RtosTick ticks) {
    rtos_port_touch();
    if(ticks == 0) {
        rtos_task_yield();
        return;
    }
    kernel_block(nullptr, ticks);
}

void rtos_task_yield(void) {
    // Without this the caller could still be first in its ready list and be chosen again straight
    // away.
    rotate_current();
    kernel_yield();
}

void* rtos_task_tls_get(RtosTaskHandle task, uint32_t slot) {
    RTOS_ASSERT(slot < RTOS_TLS_SLOTS);
    return (task ? task : scheduler.current)->tls[slot];
}

void rtos_task_tls_set(RtosTaskHandle task, uint32_t slot, void* value) {
    RTOS_ASSERT(slot < RTOS_TLS_SLOTS);
    (task ? task : scheduler.current)->tls[slot] = value;
}

// Bits add up with OR until they are cleared, so several notifications before a wait merge into
// one. The state is set even if nobody is waiting, and a later wait then returns at once.
static bool notify(RtosTask* task, uint32_t slot, uint32_t bits) {
    RTOS_ASSERT(task && slot < RTOS_NOTIFY_SLOTS);
    task->notify_value[slot] |= bits;
    uint8_t previous = task->notify_state[slot];
    task->notify_state[slot] = RtosNotifyStateReceived;
    // Wakes the task only if it is blocked on this very slot; a task blocked on a queue or another
    // slot just finds the bits later.
    if(previous == RtosNotifyStateWaiting && task->state == RtosTaskStateBlocked &&
       task->notify_wait_slot == slot) {
        return kernel_wake(task);
    }
    return false;
}

void rtos_notify(RtosTaskHandle task, uint32_t slot, uint32_t bits) {
    rtos_port_touch();
    kernel_yield_if(notify(task, slot, bits));
}

void rtos_notify_from_isr(RtosTaskHandle task, uint32_t slot, uint32_t bits, int* woken) {
    bool preempt = notify(task, slot, bits);
    if(woken && preempt) *woken = 1;
}

int rtos_notify_wait(uint32_t slot, uint32_t clear_on_entry, uint32_t clear_on_exit,
                     uint32_t* value, RtosTick timeout) {
    rtos_port_touch();
    RTOS_ASSERT(slot < RTOS_NOTIFY_SLOTS);
    RtosTask* task = scheduler.current;
    // A notification already pending skips both the clear on entry and the block, so its bits are
    // not lost.
    if(task->notify_state[slot] != RtosNotifyStateReceived) {
        task->notify_value[slot] &= ~clear_on_entry;
        task->notify_state[slot] = RtosNotifyStateWaiting;
        task->notify_wait_slot = uint8_t(slot);
        // A timeout of 0 makes this a poll.
        if(timeout) kernel_block(nullptr, timeout);
    }
    if(value) *value = task->notify_value[slot];
    int received = task->notify_state[slot] == RtosNotifyStateReceived;
    // The caller gets the value before this clear: with value 5 and clear_on_exit 1 it reads 5 and
    // leaves 4. After a timeout nothing is cleared.
    if(received) task->notify_value[slot] &= ~clear_on_exit;
    // Also ends the waiting state after a timeout, so a later notification does not take the slot
    // as still being waited on.
    task->notify_state[slot] = RtosNotifyStateIdle;
    return received;
}

int rtos_notify_state_clear(RtosTaskHandle task, uint32_t slot) {
    RTOS_ASSERT(slot < RTOS_NOTIFY_SLOTS);
    if(!task) task = scheduler.current;
    int was = task->notify_state[slot] == RtosNotifyStateReceived;
    // A waiting state is left alone, so a task blocked on the slot can still be woken.
    if(was) task->notify_state[slot] = RtosNotifyStateIdle;
    return was;
}

uint32_t rtos_notify_value_clear(RtosTaskHandle task, uint32_t slot, uint32_t bits) {
    RTOS_ASSERT(slot < RTOS_NOTIFY_SLOTS);
    if(!task) task = scheduler.current;
    uint32_t before = task->notify_value[slot];
    task->notify_value[slot] &= ~bits;
    return before;
}

}  // extern "C"
