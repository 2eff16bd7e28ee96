#pragma once

// The interrupt controller's per-line operations. Priorities are controller levels 0 (most
// urgent) to 15; the 8-bit priority field keeps the level in its upper four bits.

#include <stdint.h>

#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "platform/cpu/cpu.h"

static inline void mavo_hal_nvic_enable(uint32_t irq) {
    NVIC->ISER[irq / 32u] = 1u << (irq % 32u);
}

static inline void mavo_hal_nvic_disable(uint32_t irq) {
    NVIC->ICER[irq / 32u] = 1u << (irq % 32u);
    cpu_barrier();
}

static inline void mavo_hal_nvic_clear_pending(uint32_t irq) {
    NVIC->ICPR[irq / 32u] = 1u << (irq % 32u);
}

static inline void mavo_hal_nvic_set_priority(uint32_t irq, uint32_t level) {
    NVIC->IPR[irq] = (uint8_t)CPU_PRIORITY_FIELD(level);
}

// System exceptions 4 to 15 (memory fault to system tick).
static inline void mavo_hal_nvic_set_system_priority(uint32_t exception, uint32_t level) {
    SCB->SHPR[exception - 4u] = (uint8_t)CPU_PRIORITY_FIELD(level);
}
