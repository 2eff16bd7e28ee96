#pragma once

// Guard regions of the memory protection unit.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    MavoHalMpuRegionNULL = 0,
    MavoHalMpuRegionStack = 1,
} MavoHalMpuRegion;

// The default memory map for privileged code, with the first MiB read-only and never
// executable, so that null-pointer writes and calls fault.
void mavo_hal_mpu_init(void);
// 32 read-only bytes at the first 64-byte boundary at or above `stack`.
void mavo_hal_mpu_set_stack_protection(uint32_t* stack);

#ifdef __cplusplus
}
#endif
