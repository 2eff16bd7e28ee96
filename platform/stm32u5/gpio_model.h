#pragma once

// Host side of the pins: outside-device models listen to what the firmware drives on a pin and
// drive the pins the firmware reads.

#include <cstdint>
#include <functional>

namespace stm32u5 {

// Ports by index: A = 0 to J = 9.
constexpr unsigned kGpioPortCount = 10;

// Called with the pin's new level whenever it changes (an output toggling, a pin released
// to its pull, an outside driver).
using PinListener = std::function<void(bool level)>;
void gpio_listen(unsigned port, unsigned pin, PinListener listener);

// An outside device drives the pin to `level`; release hands the pin back to the firmware's
// output or pull.
void gpio_drive(unsigned port, unsigned pin, bool level);
void gpio_release(unsigned port, unsigned pin);

// The pin's level as the outside world sees it.
bool gpio_level(unsigned port, unsigned pin);
// The pin's mode field (0 input, 1 output, 2 alternate function, 3 analog) and its alternate
// function number.
unsigned gpio_mode(unsigned port, unsigned pin);
unsigned gpio_alternate(unsigned port, unsigned pin);

}  // namespace stm32u5
