#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The system clock in Hz, as the clock set-up left it.
extern uint32_t SystemCoreClock;

typedef enum {
    MavoHalClockHwSdMmc12 = 0,
    MavoHalClockHwSAI1 = 1,
} MavoHalClockHw;

// The reset oscillator's 4 MHz and a 1 kHz tick timer without its interrupt.
void mavo_hal_clock_init_early(void);
void mavo_hal_clock_deinit_early(void);
// 160 MHz from the 16 MHz crystal through the main PLL; the kernel tick at 1 kHz.
void mavo_hal_clock_init(void);
// The kernel clock of a peripheral fed by the main PLL; any other set-up is a crash.
uint32_t mavo_hal_clock_get_freq(MavoHalClockHw hw);

#ifdef __cplusplus
}
#endif
