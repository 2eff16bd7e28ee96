/*
 * Describes a pin as a port and a bit mask, and declares its set-up, interrupt callbacks and
 * direct access. Set-up goes through checked functions, while reads and writes are inline register
 * accesses without checks, so the pin has to be valid and configured beforehand.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "targets/main_board/mavo_hal/mavo_hal_chip.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    GPIO_TypeDef* port;
    // A mask with one bit set, not a pin number: pin 5 is 0x0020.
    uint16_t pin;
} GpioPin;

// The values index the mode tables in the implementation, and the order keeps interrupt and event
// modes last.
typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

// Written as it stands to the two-bit pull field.
typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

typedef enum {
    GpioAltFn0 = 0,
    GpioAltFn1, GpioAltFn2, GpioAltFn3, GpioAltFn4, GpioAltFn5, GpioAltFn6, GpioAltFn7,
    GpioAltFn8, GpioAltFn9, GpioAltFn10, GpioAltFn11, GpioAltFn12, GpioAltFn13, GpioAltFn14,
    GpioAltFn15,
    GpioAltFnUnused = 16,
} GpioAltFn;

// Runs in interrupt context.
typedef void (*GpioExtiCallback)(void* ctx);

void mavo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn);
// Alternate-function modes need mavo_hal_gpio_init_ex.
void mavo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
// No pull, low speed.
void mavo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

// One callback per pin number, whichever port the line is routed to.
void mavo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx);
void mavo_hal_gpio_enable_int_callback(const GpioPin* gpio);
void mavo_hal_gpio_disable_int_callback(const GpioPin* gpio);

static inline void mavo_hal_gpio_write(const GpioPin* gpio, bool state) {
    // The low half of BSRR sets pins and the high half resets them: for 0x0020, false writes
    // 0x00200000. One write changes only this pin, so no critical section is needed.
    gpio->port->BSRR = state ? (uint32_t)gpio->pin : (uint32_t)gpio->pin << 16;
}

static inline bool mavo_hal_gpio_read(const GpioPin* gpio) {
    return (gpio->port->IDR & gpio->pin) != 0;
}

#ifdef __cplusplus
}
#endif
