#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Busy-waits on the processor's cycle counter.
void mavo_hal_cortex_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
