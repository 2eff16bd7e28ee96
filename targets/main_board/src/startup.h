#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The image's vector table: initial stack pointer, then 32-bit handler addresses by exception
// number.
extern uint32_t g_pfnVectors[];

// Reset entry: prepares memory and calls main; never returns.
[[noreturn]] void Reset_Handler(void);
// The chip's standard early set-up: coprocessor access, clock tree at reset, vector table.
void SystemInit(void);

#ifdef __cplusplus
}
#endif
