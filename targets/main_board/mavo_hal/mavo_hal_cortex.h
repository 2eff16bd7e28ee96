#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A span of processor cycles measured on the cycle counter.
typedef struct {
    uint32_t start;
    uint32_t value;
} MavoHalCortexTimer;

typedef enum {
    MavoHalCortexJumpDFU = 0,
    MavoHalCortexJumpSRAM = 1,
    MavoHalCortexJumpFlash = 2,
} MavoHalCortexJumpType;

// Trace unit and cycle counter on, flash prefetch and the instruction cache enabled.
void mavo_hal_cortex_init_early(void);

// Busy-waits on the processor's cycle counter.
void mavo_hal_cortex_delay_us(uint32_t microseconds);
MavoHalCortexTimer mavo_hal_cortex_timer_get(uint32_t timeout_us);
// Wrap-safe: true once the counter advanced by at least the timer's length.
bool mavo_hal_cortex_timer_is_expired(MavoHalCortexTimer cortex_timer);

[[noreturn]] void mavo_hal_cortex_system_reset(void);
// Leaves for other code (the built-in boot loader, SRAM or flash); never returns.
[[noreturn]] void mavo_hal_cortex_jump(MavoHalCortexJumpType type);

#ifdef __cplusplus
}
#endif
