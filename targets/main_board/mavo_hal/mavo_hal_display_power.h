#pragma once

// The front matrix's power-enable line: an output the firmware drives, whose level is also
// watched by an interrupt on both edges.

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MavoHalDisplayPowerCallback)(void* context);

void mavo_hal_display_power_pin_init(void);
void mavo_hal_display_power_enable(void);
void mavo_hal_display_power_disable(void);
bool mavo_hal_display_power_pin_read(void);
// The callback runs in interrupt context on every change of the line.
void mavo_hal_display_power_pin_attach_callback(MavoHalDisplayPowerCallback callback, void* context);
void mavo_hal_display_power_pin_interrupt_enable(void);
void mavo_hal_display_power_pin_interrupt_disable(void);

#ifdef __cplusplus
}
#endif
