/*
 * Picks one of three ways to enter and leave a critical section according to context, answers the
 * kernel-state queries, and turns kernel, abort() and assert failures into crash reports.
 */
#include "lib/mavo/core/check.h"

#include "platform/cpu/cpu.h"
#include "platform/kernel/rtos.h"

bool mavo_kernel_is_running(void) {
    return rtos_scheduler_state() == RtosSchedulerRunning;
}

bool mavo_kernel_is_irq_or_masked(void) {
    if(cpu_get_ipsr() != CPU_EXCEPTION_THREAD) return true;
    if(rtos_scheduler_state() == RtosSchedulerNotStarted) return false;
    return cpu_get_primask() != 0;
}

// The chosen branch is recorded in the result, because the state may change inside the section and
// the exit must undo exactly what the entry did. Masked thread code shares the interrupt branch,
// which hands the saved mask back on exit instead of enabling interrupts outright.
__MavoCriticalInfo __mavo_critical_enter(void) {
    __MavoCriticalInfo info = {};
    info.from_isr = cpu_get_ipsr() != CPU_EXCEPTION_THREAD || cpu_get_primask() != 0;
    info.kernel_running = mavo_kernel_is_running();
    if(info.from_isr) {
        info.isrm = rtos_irq_mask_set();
    } else if(info.kernel_running) {
        rtos_critical_enter();
    } else {
        cpu_irq_disable();
    }
    return info;
}

void __mavo_critical_exit(__MavoCriticalInfo info) {
    if(info.from_isr) {
        rtos_irq_mask_clear(info.isrm);
    } else if(info.kernel_running) {
        rtos_critical_exit();
    } else {
        cpu_irq_enable();
    }
}

extern "C" {

void rtos_hook_assert_failed(const char* file, int line) {
    (void)file;
    (void)line;
    mavo_crash("FreeRTOS Assert");
}

// The C library's failure hooks end in the crash report too.
[[noreturn]] void abort(void) noexcept {
    mavo_crash("AbortHandler");
}

[[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                const char* function) noexcept {
    (void)file;
    (void)line;
    (void)function;
    mavo_crash(assertion);
}

}  // extern "C"
