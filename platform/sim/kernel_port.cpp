// The kernel's port onto the twin's core: tasks are contexts, the context switch is the PendSV
// exception, the tick is SysTick at 1 kHz and the idle wait is tickless.

#include "platform/cpu/cpu.h"
#include "platform/kernel/rtos_port.h"
#include "platform/sim/core.h"

namespace {

// Host frames are several times larger than the device's; the task's own stack size stays the
// figure the kernel reports, scaled from the host stack's use.
constexpr size_t kHostStackFactor = 16;
constexpr size_t kHostStackBase = 128 * 1024;

void task_entry(void* argument) {
    RtosTask* task = static_cast<RtosTask*>(argument);
    task->function(task->parameter);
    rtos_hook_assert_failed(__FILE__, __LINE__);
}

sim::Context* as_context(RtosPortContext* context) {
    return reinterpret_cast<sim::Context*>(context);
}

}  // namespace

extern "C" {

RtosPortContext* rtos_port_context_create(RtosTask* task) {
    size_t bytes = kHostStackBase + size_t(task->stack_words) * 4 * kHostStackFactor;
    return reinterpret_cast<RtosPortContext*>(sim::context_create(task_entry, task, bytes));
}

void rtos_port_context_destroy(RtosPortContext* context) {
    sim::context_destroy(as_context(context));
}

void rtos_port_start_first_task(RtosPortContext* first) {
    sim::set_priority(CPU_EXCEPTION_PENDSV, 0xF0);
    sim::set_priority(CPU_EXCEPTION_SYSTICK, 0xF0);
    if(!sim::handler(CPU_EXCEPTION_PENDSV)) sim::set_handler(CPU_EXCEPTION_PENDSV, rtos_port_switch_handler);
    if(!sim::handler(CPU_EXCEPTION_SYSTICK)) sim::set_handler(CPU_EXCEPTION_SYSTICK, rtos_tick_handler);
    rtos_port_tick_start();
    cpu_set_primask(0);
    sim::context_switch(as_context(first));
}

void rtos_port_switch(RtosPortContext* from, RtosPortContext* to) {
    (void)from;
    sim::context_switch(as_context(to));
}

uint32_t rtos_port_unused_stack_words(RtosPortContext* context, uint32_t stack_words) {
    sim::Context* host = as_context(context);
    uint64_t unused = sim::context_unused_stack(host);
    uint64_t scaled = unused * stack_words / sim::context_stack_size(host);
    return uint32_t(scaled);
}

void rtos_port_tick_start(void) {
    sim::systick_configure(sim::core_clock_hz() / RTOS_TICK_HZ - 1, true, true);
}

uint32_t rtos_port_sleep(uint32_t expected_ticks) {
    sim::systick_pause();
    sim::Time limit = sim::kForever;
    if(expected_ticks != RTOS_WAIT_FOREVER) {
        limit = sim::systick_last_fire() + sim::Time(expected_ticks) * sim::systick_period();
    }
    sim::wait_for_interrupt(limit);
    return sim::systick_resume();
}

void rtos_port_touch(void) {
    sim::take_interrupts();
}

}  // extern "C"
