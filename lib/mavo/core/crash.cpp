// The crash report and the halt that follows it.

#include <stdint.h>

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "lib/mavo/core/memmgr_heap.h"
#include "platform/cpu/cpu.h"
#include "platform/kernel/rtos.h"
#include "targets/main_board/mavo_hal/mavo_hal.h"

namespace {

// Slots 0 to 11 hold r0 to r11 and slot 12 the link register, which is how crash_print_registers()
// reads them.
constexpr size_t kSavedRegisters = 13;
constexpr size_t kLinkRegister = 12;

// Indexed by the crash codes 0, 1 and 2, so the order must match their values.
const char* const crash_code_texts[] = {"Fatal Error", "mavo_assert failed", "mavo_check failed"};

const char* volatile crash_message;
uint32_t crash_registers[kSavedRegisters];
// Set once and not cleared, since the crash routine does not return.
volatile bool crash_reporting;

// Tags the report with the place of failure: the handler's name or, lacking one, its exception
// number; otherwise the current task's name, or main when no task is current.
void crash_print_context(bool in_isr) {
    if(in_isr) {
        uint32_t exception = cpu_get_ipsr();
        mavo_log_puts("[ISR ");
        const char* name = mavo_hal_interrupt_get_name((uint8_t)exception);
        if(name) {
            mavo_log_puts(name);
        } else {
            mavo_log_putu32(exception);
        }
        mavo_log_puts("] ");
    } else if(rtos_task_current()) {
        mavo_log_puts("[");
        mavo_log_puts(rtos_task_name(rtos_task_current()));
        mavo_log_puts("] ");
    } else {
        mavo_log_puts("[main] ");
    }
}

void crash_print_registers(void) {
    for(uint32_t i = 0; i < kLinkRegister; i++) {
        mavo_log_puts("\r\n\tr");
        mavo_log_putu32(i);
        mavo_log_puts(" : ");
        mavo_log_puthex32(crash_registers[i]);
    }
    mavo_log_puts("\r\n\tlr : ");
    mavo_log_puthex32(crash_registers[kLinkRegister]);
}

void crash_print_heap(void) {
    mavo_log_puts("\r\n\t     heap total: ");
    mavo_log_putu32((uint32_t)xPortGetTotalHeapSize());
    mavo_log_puts("\r\n\t      heap free: ");
    mavo_log_putu32((uint32_t)xPortGetFreeHeapSize());
    mavo_log_puts("\r\n\t heap watermark: ");
    mavo_log_putu32((uint32_t)xPortGetMinimumEverFreeHeapSize());
    mavo_log_puts("\r\n\n");
}

// The debug-enable bit of the core's halting control register; the twin has no debugger.
bool crash_debugger_attached(void) {
    return false;
}

// Waiting ends when an interrupt becomes pending, so the loop sends the core back to sleep.
[[noreturn]] void crash_halt(bool debugger) {
    for(;;) {
        if(debugger) cpu_breakpoint();
        cpu_wait_for_interrupt();
    }
}

}  // namespace

extern "C" {

// Weak, so a board's own definition replaces it at link time. The message is already stored when
// it runs, so it can call mavo_crash_get_message().
__attribute__((weak)) void mavo_crash_handler(void) {
    mavo_log_puts("No additional crash handler defined.\r\n");
}

const char* mavo_crash_get_message(void) {
    return crash_message;
}

void __mavo_crash_implementation(const char* message) {
    cpu_irq_disable();
    // A failure inside the report itself only halts.
    if(crash_reporting) crash_halt(false);
    crash_reporting = true;

    // Captured before the logging calls, which would reuse the working registers.
    cpu_capture_registers(crash_registers);
    // The return address of this call: where the failing code called the crash routine.
    crash_registers[kLinkRegister] = cpu_bus_address(__builtin_return_address(0));
    bool in_isr = cpu_get_ipsr() != CPU_EXCEPTION_THREAD;
    uintptr_t code = (uintptr_t)message;
    // A bare mavo_check() passes 2, which is below the table's 3 entries and becomes "mavo_check
    // failed". A null pointer equals code 0 and becomes "Fatal Error".
    if(code < MAVO_ARRAY_SIZE(crash_code_texts)) message = crash_code_texts[code];
    crash_message = message;

    mavo_log_puts("\r\n\033[0;31m[CRASH]");
    crash_print_context(in_isr);
    mavo_log_puts(message);
    crash_print_registers();
    // The mark counts 4-byte stack words, so 50 prints as 200. A handler skips it, because the
    // current task is only the one it interrupted.
    if(!in_isr && rtos_task_current()) {
        mavo_log_puts("\r\n\tstack watermark: ");
        mavo_log_putu32(rtos_task_stack_high_water_mark(rtos_task_current()) * 4);
    }
    crash_print_heap();
    mavo_crash_handler();

    bool debugger = crash_debugger_attached();
    mavo_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    mavo_log_puts("\033[0m\r\n");
    mavo_hal_debug_enable();
    crash_halt(debugger);
}

}  // extern "C"
