#pragma once

// The kernel tick and delays.

#include <stdint.h>

#include "lib/mavo/core/check.h"

#ifdef __cplusplus
extern "C" {
#endif

// Milliseconds since the scheduler started.
uint32_t mavo_get_tick(void);
uint32_t mavo_ms_to_ticks(uint32_t milliseconds);
void mavo_delay_tick(uint32_t ticks);
void mavo_delay_ms(uint32_t milliseconds);
void mavo_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
