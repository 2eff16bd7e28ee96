// Event groups: 24 bits that tasks wait on, all or any, optionally clearing them on exit.

#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/rtos_port.h"

namespace {

// For example, current 0x2 against wanted 0x3 passes for any but fails for all.
bool satisfied(uint32_t current, uint32_t wanted, bool all) {
    return all ? (current & wanted) == wanted : (current & wanted) != 0;
}

RtosTask* task_of(RtosListNode* node) {
    return static_cast<RtosTask*>(node->item);
}

// Sets bits and releases every waiter whose condition now holds; returns true if one of them
// outranks the running task.
bool set_bits(RtosEventGroup* group, uint32_t bits) {
    group->bits |= bits & RTOS_EVENT_BITS_MASK;
    uint32_t to_clear = 0;
    bool preempt = false;
    RtosListNode* node = kernel_list_first(&group->waiters);
    while(node && node != &group->waiters.head) {
        // Read before kernel_wake, which takes the task off this list.
        RtosListNode* next = node->next;
        RtosTask* task = task_of(node);
        if(satisfied(group->bits, task->event_wait_bits, task->event_wait_all)) {
            task->event_result = group->bits;
            if(task->event_clear_on_exit) to_clear |= task->event_wait_bits;
            preempt |= kernel_wake(task);
        }
        node = next;
    }
    // Clearing waits until the walk is over, so every waiter is tested against the same bits. If
    // 0x3 is set while one task waits for 0x1 with clear-on-exit and another for all of 0x3, both
    // are released and 0x2 remains.
    group->bits &= ~to_clear;
    return preempt;
}

void deferred_set(void* group, uint32_t bits) {
    kernel_yield_if(set_bits(static_cast<RtosEventGroup*>(group), bits));
}

void deferred_clear(void* group, uint32_t bits) {
    static_cast<RtosEventGroup*>(group)->bits &= ~bits;
}

}  // namespace

extern "C" {

RtosEventGroupHandle rtos_event_group_create_static(RtosEventGroup* group) {
    RTOS_ASSERT(group);
    kernel_list_init(&group->waiters);
    group->bits = 0;
    return group;
}

void rtos_event_group_delete(RtosEventGroupHandle group) {
    RTOS_ASSERT(group);
    // Waiters are released with whatever bits there are.
    while(RtosListNode* node = kernel_list_first(&group->waiters)) {
        // Stored before the wake because the waiter returns this value without reading the group
        // again. The loop ends because kernel_wake removes each task from the list.
        task_of(node)->event_result = group->bits;
        kernel_wake(task_of(node));
    }
}

uint32_t rtos_event_group_set_bits(RtosEventGroupHandle group, uint32_t bits) {
    rtos_port_touch();
    RTOS_ASSERT(group && (bits & ~RTOS_EVENT_BITS_MASK) == 0);
    bool preempt = set_bits(group, bits);
    // Read before yielding, since a woken task may change the bits. Bits just set can already be
    // absent here if a released waiter asked for them to be cleared.
    uint32_t result = group->bits;
    kernel_yield_if(preempt);
    return result;
}

uint32_t rtos_event_group_clear_bits(RtosEventGroupHandle group, uint32_t bits) {
    rtos_port_touch();
    RTOS_ASSERT(group && (bits & ~RTOS_EVENT_BITS_MASK) == 0);
    uint32_t before = group->bits;
    group->bits &= ~bits;
    return before;
}

uint32_t rtos_event_group_get_bits(RtosEventGroupHandle group) {
    return group->bits;
}

int rtos_event_group_set_bits_from_isr(RtosEventGroupHandle group, uint32_t bits, int* woken) {
    RTOS_ASSERT(group && (bits & ~RTOS_EVENT_BITS_MASK) == 0);
    // Only queues the work: the bits change once the timer task runs deferred_set, so a read
    // straight afterwards may still show the old value.
    return kernel_timers_pend_call_from_isr(deferred_set, group, bits, woken);
}

int rtos_event_group_clear_bits_from_isr(RtosEventGroupHandle group, uint32_t bits) {
    RTOS_ASSERT(group && (bits & ~RTOS_EVENT_BITS_MASK) == 0);
    return kernel_timers_pend_call_from_isr(deferred_clear, group, bits, nullptr);
}

uint32_t rtos_event_group_wait_bits(RtosEventGroupHandle group, uint32_t bits, int clear_on_exit,
                                    int wait_all, RtosTick timeout) {
    rtos_port_touch();
    RTOS_ASSERT(group && bits && (bits & ~RTOS_EVENT_BITS_MASK) == 0);
    uint32_t current = group->bits;
    if(satisfied(current, bits, wait_all)) {
        if(clear_on_exit) group->bits &= ~bits;
        return current;
    }
    if(timeout == 0) return current;
    RtosTask* task = kernel_current();
    // The wait condition has to be in place before blocking, because set_bits reads it from the
    // task while it is on the waiter list.
    task->event_wait_bits = bits;
    task->event_wait_all = uint8_t(wait_all != 0);
    task->event_clear_on_exit = uint8_t(clear_on_exit != 0);
    // When woken by set_bits, the clearing has already been done there, so it must not be repeated
    // here.
    if(kernel_block(&group->waiters, timeout)) return task->event_result;
    // Bits may have been set between the time-out and this task running again, when set_bits no
    // longer finds it among the waiters, so the condition is tested once more. The value returned
    // predates the clearing; callers have to check it to tell success from a time-out.
    current = group->bits;
    if(satisfied(current, bits, wait_all) && clear_on_exit) group->bits &= ~bits;
    return current;
}

}  // extern "C"
