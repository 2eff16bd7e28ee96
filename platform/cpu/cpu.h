#pragma once

#include <stddef.h>
#include <stdint.h>

// The processor core's special registers and instructions as firmware uses them. On the device
// each is one instruction; on the twin the simulated core answers, and every call is a point at
// which a pending interrupt may be taken.

// Priorities use the core's 8-bit field with four implemented bits: level N is N << 4.
#define CPU_PRIORITY_BITS 4u
#define CPU_PRIORITY_FIELD(level) ((uint32_t)(level) << (8u - CPU_PRIORITY_BITS))

// Exception numbers of the core.
#define CPU_EXCEPTION_THREAD 0u
#define CPU_EXCEPTION_HARDFAULT 3u
#define CPU_EXCEPTION_MEMMANAGE 4u
#define CPU_EXCEPTION_BUSFAULT 5u
#define CPU_EXCEPTION_USAGEFAULT 6u
#define CPU_EXCEPTION_SVCALL 11u
#define CPU_EXCEPTION_PENDSV 14u
#define CPU_EXCEPTION_SYSTICK 15u
#define CPU_EXCEPTION_IRQ0 16u

#ifdef __cplusplus
extern "C" {
#endif

void cpu_irq_disable(void);
void cpu_irq_enable(void);
uint32_t cpu_get_primask(void);
void cpu_set_primask(uint32_t primask);
uint32_t cpu_get_basepri(void);
void cpu_set_basepri(uint32_t basepri);
// Active exception number; 0 in thread mode.
uint32_t cpu_get_ipsr(void);

void cpu_wait_for_interrupt(void);
void cpu_breakpoint(void);
void cpu_barrier(void);

// Requests the kernel's context switch (the PendSV exception).
void cpu_pend_context_switch(void);

// r0 to r11 of the caller, as saved on entry to a crash routine (the routine takes its own
// return address for lr).
void cpu_capture_registers(uint32_t registers[12]);

// The bus sees 32-bit addresses. Converts in both directions and crashes the twin if a pointer
// does not fit.
uint32_t cpu_bus_address(const volatile void* pointer);
void* cpu_bus_pointer(uint32_t address);

#ifdef __cplusplus
}
#endif
