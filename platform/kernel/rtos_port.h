#pragma once

// What the kernel needs from the processor it runs on: execution contexts, the context-switch
// exception, the tick timer and the low-power wait. The twin's simulated core supplies it.

#include <stdint.h>

#include "platform/kernel/rtos.h"

#ifdef __cplusplus
extern "C" {
#endif

struct RtosPortContext;

// A context that will call task->function(task->parameter) when first switched to.
struct RtosPortContext* rtos_port_context_create(RtosTask* task);
void rtos_port_context_destroy(struct RtosPortContext* context);
// Leaves the start-up code for the first task; returns only if the device stops.
void rtos_port_start_first_task(struct RtosPortContext* first);
void rtos_port_switch(struct RtosPortContext* from, struct RtosPortContext* to);
uint32_t rtos_port_unused_stack_words(struct RtosPortContext* context, uint32_t stack_words);

// The kernel's context-switch handler, called by the core when the pended switch is taken.
void rtos_port_switch_handler(void);

// Starts the 1 kHz tick interrupt.
void rtos_port_tick_start(void);
// Tickless wait with interrupts masked: stops the tick, waits for an interrupt or for
// `expected_ticks` (RTOS_WAIT_FOREVER: no limit), restarts the tick in phase and returns the
// whole ticks that passed.
uint32_t rtos_port_sleep(uint32_t expected_ticks);
// A point at which pending interrupts may be taken.
void rtos_port_touch(void);

#ifdef __cplusplus
}
#endif
