/*
 * Wraps one borrowed GPIO pin, which must outlive the object.
 */
#include "lib/drivers/ns4168/ns4168.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"

NS4168* ns4168_alloc(const GpioPin* pin) {
    mavo_check(pin);
    NS4168* ns4168 = (NS4168*)malloc(sizeof(NS4168));
    ns4168->gpio_pin = pin;
    return ns4168;
}

void ns4168_init(NS4168* ns4168) {
    mavo_check(ns4168);
    // Set low before becoming an output, so no stale high level appears.
    mavo_hal_gpio_write(ns4168->gpio_pin, false);
    mavo_hal_gpio_init_simple(ns4168->gpio_pin, GpioModeOutputPushPull);
}
