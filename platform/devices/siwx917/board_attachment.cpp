// The module wired to the controller model's USART2 and pins.

#include "platform/devices/siwx917/board_attachment.h"

#include <algorithm>

#include "platform/sim/core.h"
#include "platform/stm32u5/gpio_model.h"

namespace siwx917 {

namespace {

constexpr unsigned kGpioModeOutput = 1;

// Low only while the controller drives the pin low; the module's pull-up holds it high otherwise.
bool driven_low(unsigned port, unsigned pin) {
    return stm32u5::gpio_mode(port, pin) == kGpioModeOutput && !stm32u5::gpio_level(port, pin);
}

uint64_t byte_time_ns(uint32_t baud) {
    return 10'000'000'000ull / baud;
}

}  // namespace

BoardAttachment::BoardAttachment(BootloaderFaults faults)
    : bootloader_(Bootloader::Port{[] { return uint64_t(sim::now()); },
                                   // The boot loader times each byte to the moment it has left the
                                   // module, and the port then takes the byte's time on the line
                                   // once more: run its actions one byte time early so each byte
                                   // reaches the controller when the module finished sending it.
                                   [this](uint64_t when, std::function<void()> action) {
                                       uint64_t early = when - std::min(when, byte_time_ns(bootloader_.baud()));
                                       sim::schedule_at(std::max<uint64_t>(early, sim::now()), std::move(action));
                                   },
                                   [](uint8_t byte, uint32_t baud) {
                                       stm32u5::uart_port(kUsart2Base).send(&byte, 1, baud);
                                   }},
                  faults) {
    stm32u5::uart_port(kUsart2Base).attach(this);
    stm32u5::gpio_listen(kResetPort, kResetPin, [this](bool) { reset_line_changed(); });
    // The module powers up with its own firmware running.
    bootloader_.reset(false);
}

void BoardAttachment::reset_line_changed() {
    bool low = driven_low(kResetPort, kResetPin);
    if(low == in_reset_) return;
    in_reset_ = low;
    if(!low) bootloader_.reset(driven_low(kBootSelectPort, kBootSelectPin));
}

void BoardAttachment::on_frame(uint16_t data, uint32_t baud) {
    if(in_reset_) return;
    bootloader_.receive(uint8_t(data), baud);
}

}  // namespace siwx917
