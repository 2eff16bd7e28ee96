#pragma once

// Checks that end in a crash report, the crash routine itself, critical sections usable from
// any context and the two kernel-state queries the runtime's context decisions rest on.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Small message codes the crash routine turns into texts; any other value is a text pointer.
#define MAVO_CRASH_CODE_FATAL ((const char*)0)
#define MAVO_CRASH_CODE_ASSERT ((const char*)1)
#define MAVO_CRASH_CODE_CHECK ((const char*)2)

// Writes the crash report and halts the device; never returns.
[[noreturn]] void __mavo_crash_implementation(const char* message);

// Called during the report; boards may supply their own.
void mavo_crash_handler(void);

// The final text of the last crash report's message, or NULL when nothing crashed.
const char* mavo_crash_get_message(void);

// The message given to a check macro, or the code when none was given.
#define __MAVO_ARG_2(_0, _1, _2, ...) _2
#define __MAVO_MESSAGE_OR(code, ...) __MAVO_ARG_2(_0 __VA_OPT__(, ) __VA_ARGS__, __VA_ARGS__, code)

#define mavo_crash(...) __mavo_crash_implementation(__MAVO_MESSAGE_OR(MAVO_CRASH_CODE_FATAL, __VA_ARGS__))

#define mavo_check(condition, ...)                                                              \
    do {                                                                                        \
        if(__builtin_expect(!(condition), 0))                                                   \
            __mavo_crash_implementation(__MAVO_MESSAGE_OR(MAVO_CRASH_CODE_CHECK, __VA_ARGS__)); \
    } while(0)

#define mavo_assert(condition, ...)                                                              \
    do {                                                                                         \
        if(__builtin_expect(!(condition), 0))                                                    \
            __mavo_crash_implementation(__MAVO_MESSAGE_OR(MAVO_CRASH_CODE_ASSERT, __VA_ARGS__)); \
    } while(0)

typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __MavoCriticalInfo;

__MavoCriticalInfo __mavo_critical_enter(void);
void __mavo_critical_exit(__MavoCriticalInfo info);

#define MAVO_CRITICAL_ENTER() __MavoCriticalInfo __mavo_critical_info = __mavo_critical_enter()
#define MAVO_CRITICAL_EXIT() __mavo_critical_exit(__mavo_critical_info)

// True in an exception handler, and in thread code with interrupts masked once the scheduler
// runs (start-up code runs with interrupts as reset left them).
bool mavo_kernel_is_irq_or_masked(void);
bool mavo_kernel_is_running(void);

#ifdef __cplusplus
}
#endif
