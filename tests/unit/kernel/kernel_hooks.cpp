// The kernel alone, without the runtime: the hooks it calls, kept as small as the tests allow.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/kernel/rtos.h"
#include "platform/sim/core.h"
#include "platform/sim/twin.h"

namespace {

RtosTask idle_tcb;
uint32_t idle_stack[RTOS_IDLE_STACK_WORDS];
RtosTask timer_tcb;
uint32_t timer_stack[RTOS_TIMER_STACK_WORDS];
alignas(8) uint8_t arena[4096];
size_t arena_used;

}  // namespace

extern "C" {

// The text is captured before the stop, so it is in the log when the run ends as Halted.
// kernel_test.cpp searches that log for "kernel assertion".
void rtos_hook_assert_failed(const char* file, int line) {
    char text[256];
    snprintf(text, sizeof(text), "kernel assertion at %s:%d\n", file, line);
    twin::capture(text, strlen(text));
    sim::stop(sim::Stop::Halted);
}

void rtos_hook_idle_memory(RtosTask** tcb, uint32_t** stack, uint32_t* words) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *words = RTOS_IDLE_STACK_WORDS;
}

void rtos_hook_timer_memory(RtosTask** tcb, uint32_t** stack, uint32_t* words) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *words = RTOS_TIMER_STACK_WORDS;
}

void rtos_hook_idle(void) {
}

void* pvPortMalloc(size_t size) {
    // Rounds up to a multiple of 8, so 13 becomes 16. With the arena aligned to 8 as well, the
    // next block starts aligned too.
    size = (size + 7) & ~size_t(7);
    if(arena_used + size > sizeof(arena)) rtos_hook_assert_failed(__FILE__, __LINE__);
    void* block = arena + arena_used;
    arena_used += size;
    return block;
}

// Nothing is given back: arena_used only grows, so the 4096 bytes must cover the sum of the
// allocations.
void vPortFree(void*) {
}

}  // extern "C"
