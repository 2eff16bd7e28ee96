#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Clocks, pins, supply and PHY of the high-speed USB controller; no USB stack runs.
void mavo_hal_usb_init(void);

#ifdef __cplusplus
}
#endif
