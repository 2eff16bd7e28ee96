#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// System reset; never returns.
[[noreturn]] void mavo_hal_power_reset(void);
// Resets the wireless module, into its boot loader when `to_dfu`.
void mavo_hal_power_reset_917(bool to_dfu);

// Threads that need the device awake hold the insomnia count.
void mavo_hal_power_insomnia_enter(void);
void mavo_hal_power_insomnia_exit(void);
bool mavo_hal_power_sleep_available(void);

#ifdef __cplusplus
}
#endif
