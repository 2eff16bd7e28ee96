#pragma once

// Shared inside the kernel: lists, the scheduler's blocking and waking, assertions.
//
// The kernel's invariant: its state is changed atomically between touch points. Interrupts (and
// with them every *_from_isr call and the tick) are taken only where the running code touches
// the hardware: rtos_port_touch(), a register access, a context switch. So every public call
// touches once on entry, before it reads any state, and never in the middle of an update; a list
// or counter is consistent whenever an interrupt can see it. Blocking (kernel_block) is a switch
// away and needs the scheduler running and not suspended, no critical section and interrupts
// open; anything else is the kernel's assertion.

#include "platform/kernel/rtos.h"

#define RTOS_ASSERT(condition)                                   \
    do {                                                         \
        if(!(condition)) rtos_hook_assert_failed(__FILE__, __LINE__); \
    } while(0)

// Intrusive circular lists with a sentinel head. Sorted inserts keep equal keys in arrival order.
void kernel_list_init(RtosList* list);
void kernel_list_append(RtosList* list, RtosListNode* node);
void kernel_list_insert_sorted(RtosList* list, RtosListNode* node);
void kernel_list_remove(RtosListNode* node);
bool kernel_list_contains(const RtosListNode* node);
RtosListNode* kernel_list_first(RtosList* list);

// 64-bit tick count since the scheduler started; the public count is its low 32 bits.
uint64_t kernel_tick64(void);
RtosTask* kernel_current(void);
bool kernel_in_isr(void);

// Blocks the calling task, optionally on an object's waiter list (highest priority first), for
// at most `timeout` ticks. Returns true if another party woke it, false on time-out.
bool kernel_block(RtosList* waiters, RtosTick timeout);
// Readies a blocked task. Returns true if it should pre-empt the running task.
bool kernel_wake(RtosTask* task);
// Wakes the first waiter of a list, if any. Returns true if it should pre-empt.
bool kernel_wake_first(RtosList* waiters);
// Requests a switch (taken at once in a task with interrupts open, at exit from an interrupt).
void kernel_yield(void);
// After a wake-up from task code: switch if the woken task outranks the caller.
void kernel_yield_if(bool preempt);

// Priority inheritance for mutexes.
void kernel_inherit_priority(RtosTask* holder);
// Returns true if the holder, back at its own priority, should give way.
bool kernel_disinherit_priority(RtosTask* holder);
void kernel_disinherit_after_timeout(RtosTask* holder, uint32_t highest_waiter);
void kernel_set_priority(RtosTask* task, uint32_t priority);

// Remaining ticks of a wait that began at `start` with `timeout`; 0 when it has run out.
RtosTick kernel_remaining(uint64_t start, RtosTick timeout);

// Timer task, started with the scheduler; the interrupt variants of event groups defer to it.
void kernel_timers_start(void);
typedef void (*KernelDeferredFunction)(void* object, uint32_t value);
int kernel_timers_pend_call_from_isr(KernelDeferredFunction function, void* object, uint32_t value,
                                     int* woken);
