#pragma once

// Host side of the pins: outside-device models listen to what the firmware drives on a pin and
// drive the pins the firmware reads.

#include <cstdint>
#include <functional>

#include "platform/stm32u5/block.h"

namespace stm32u5 {

// Ports by index: A = 0 to J = 9.
constexpr unsigned kGpioPortCount = 10;
constexpr uint32_t kGpioBase = 0x42020000, kGpioPortStride = 0x400;

// Called with the pin's new level whenever it changes (an output toggling, a pin released
// to its pull, an outside driver).
using PinListener = std::function<void(bool level)>;
void gpio_listen(unsigned port, unsigned pin, PinListener listener);

// An outside device drives the pin to `level`; release hands the pin back to the firmware's
// output or pull.
void gpio_drive(unsigned port, unsigned pin, bool level);
void gpio_release(unsigned port, unsigned pin);

namespace detail {
extern uint16_t gpio_levels[kGpioPortCount];  // one bit a pin
}  // namespace detail

// The pin's level as the outside world sees it.
inline bool gpio_level(unsigned port, unsigned pin) {
    return (detail::gpio_levels[port % kGpioPortCount] >> (pin % 16)) & 1;
}
// The pin's mode field (0 input, 1 output, 2 alternate function, 3 analog) and its alternate
// function number, read where the port keeps them: models ask on every edge and frame.
inline unsigned gpio_mode(unsigned port, unsigned pin) {
    return (stored_at(kGpioBase + kGpioPortStride * (port % kGpioPortCount)) >> (2 * (pin % 16))) & 3;
}
inline unsigned gpio_alternate(unsigned port, unsigned pin) {
    pin %= 16;
    uint32_t afr = stored_at(kGpioBase + kGpioPortStride * (port % kGpioPortCount) + 0x20 + 4 * (pin / 8));
    return (afr >> (4 * (pin % 8))) & 0xF;
}

}  // namespace stm32u5
