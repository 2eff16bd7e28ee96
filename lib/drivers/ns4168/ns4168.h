#pragma once

// The NS4168 class-D amplifier: one enable line.

#include "targets/main_board/mavo_hal/mavo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const GpioPin* gpio_pin;
} NS4168;

NS4168* ns4168_alloc(const GpioPin* pin);
// Enable line low first, then an output: the amplifier stays off from the first instant.
void ns4168_init(NS4168* ns4168);

#ifdef __cplusplus
}
#endif
