// The general-purpose I/O ports and the external interrupt controller. A pin's level is what an
// outside driver forces, else the firmware's output (an open-drain 1 lets go), else its pull; a
// floating input reads 0. Level changes reach the listeners and the interrupt controller's edge
// detectors on the line the pin's port is routed to.
//
// Rules of the part it enforces: a pin's level follows its mode (input, output, alternate,
// analog), output type and pull; an external-interrupt line fires only for the port it is routed
// to, on the edges selected, while unmasked; pending flags clear by writing 1.
// Not modelled: the configuration lock (LCKR), output speeds and drive strength, the alternate
// functions' meaning (a peripheral works whatever the pin's setting), the secure configuration.

#include "platform/stm32u5/gpio_model.h"

#include <vector>

#include "platform/chip/exti.h"
#include "platform/chip/irq.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace detail {
uint16_t gpio_levels[kGpioPortCount];
}  // namespace detail

namespace {

constexpr uint32_t kMODER = 0x00, kOTYPER = 0x04, kPUPDR = 0x0C, kIDR = 0x10, kODR = 0x14, kBSRR = 0x18, kBRR = 0x28;
constexpr unsigned kPins = 16;
constexpr unsigned kModeOutput = 1, kModeAnalog = 3;  // 2 is the alternate function

class GpioPort : public Block {
public:
    GpioPort(unsigned index) : Block(kNames[index], kGpioBase + kGpioPortStride * index, 0x400), index_(index) {}

    void reset() override {
        Block::reset();
        // Analog everywhere but the debug pins of port A and B.
        store(kMODER, index_ == 0 ? 0xABFFFFFF : index_ == 1 ? 0xFFFFFEBF : 0xFFFFFFFF);
        store(kPUPDR, index_ == 0 ? 0x64000000 : index_ == 1 ? 0x00000100 : 0);
        store(0x08, index_ == 0 ? 0x0C000000 : 0);
        for(unsigned pin = 0; pin < kPins; pin++) set_level(pin, compute(pin));
    }

    uint32_t read(uint32_t offset) override {
        if(offset != kIDR) return stored(offset);
        return levels();
    }

    void write(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case kIDR: return;
        case kBSRR: store(kODR, (stored(kODR) & ~(value >> 16)) | (value & 0xFFFF)); break;
        case kBRR: store(kODR, stored(kODR) & ~(value & 0xFFFF)); break;
        default: store(offset, value);
        }
        update();
    }

    bool compute(unsigned pin) const {
        if(driven_[pin]) return driven_level_[pin];
        unsigned m = gpio_mode(index_, pin);
        bool open_drain = (stored(kOTYPER) >> pin) & 1;
        bool output_high = (stored(kODR) >> pin) & 1;
        if((m == kModeOutput) && (!open_drain || !output_high)) return output_high;
        if(m == kModeAnalog) return false;
        return ((stored(kPUPDR) >> (2 * pin)) & 3) == 1;
    }

    // Re-evaluates every pin and tells whoever watches about the changes.
    void update() {
        for(unsigned pin = 0; pin < kPins; pin++) {
            bool level = compute(pin);
            if(level == this->level(pin)) continue;
            set_level(pin, level);
            exti_pin_changed(index_, pin, level);
            for(auto& listener : listeners_[pin]) listener(level);
        }
    }

    uint16_t levels() const { return detail::gpio_levels[index_]; }
    bool level(unsigned pin) const { return (levels() >> pin) & 1; }
    void set_level(unsigned pin, bool level) {
        uint16_t bit = uint16_t(1u << pin);
        detail::gpio_levels[index_] = uint16_t(level ? levels() | bit : levels() & ~bit);
    }

    bool driven_[kPins] = {};
    bool driven_level_[kPins] = {};
    std::vector<PinListener> listeners_[kPins];

private:
    static constexpr const char* kNames[kGpioPortCount] = {"GPIOA", "GPIOB", "GPIOC", "GPIOD", "GPIOE",
                                                           "GPIOF", "GPIOG", "GPIOH", "GPIOI", "GPIOJ"};
    unsigned index_;
};

class Exti : public Block {
public:
    Exti() : Block("EXTI", 0x46022000, 0x400) {}

    void write(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case 0x08: {  // SWIER1: a software rising edge
            store(0x0C, stored(0x0C) | (value & 0x01FFFFFF));
            break;
        }
        case 0x0C:
        case 0x10:
        case 0x2C:
        case 0x30: store(offset, stored(offset) & ~value); break;  // write 1 to clear
        default: store(offset, value);
        }
        raise();
    }

    void pin_changed(unsigned port, unsigned pin, bool level) {
        unsigned routed = (stored(0x60 + 4 * (pin / 4)) >> (8 * (pin % 4))) & 0xFF;
        if(routed != port) return;
        uint32_t bit = 1u << pin;
        if(level && (stored(0x00) & bit)) store(0x0C, stored(0x0C) | bit);
        if(!level && (stored(0x04) & bit)) store(0x10, stored(0x10) | bit);
        raise();
    }

private:
    // Each of the sixteen pin lines has its own interrupt, asserted while a pending flag of an
    // unmasked line is set.
    void raise() {
        uint32_t asserted = (stored(0x0C) | stored(0x10)) & stored(0x80);
        for(unsigned line = 0; line < kPins; line++) {
            if(asserted & (1u << line)) irq_request(EXTI0_IRQn + line, true);
        }
    }
};

struct Gpio {
    GpioPort* ports[kGpioPortCount];
    Exti exti;
};
Gpio* gpio = nullptr;

GpioPort& port_of(unsigned port) {
    return *gpio->ports[port % kGpioPortCount];
}

}  // namespace

void install_gpio() {
    gpio = new Gpio();
    for(unsigned i = 0; i < kGpioPortCount; i++) {
        gpio->ports[i] = new GpioPort(i);
        register_block(gpio->ports[i]);
    }
    register_block(&gpio->exti);
}

// What is wired to the pins (listeners, outside drivers) stays: it is the board, not state.
void gpio_power_on() {
    for(GpioPort* port : gpio->ports) port->reset();
}

void exti_pin_changed(unsigned port, unsigned pin, bool level) {
    gpio->exti.pin_changed(port, pin, level);
}

void gpio_listen(unsigned port, unsigned pin, PinListener listener) {
    port_of(port).listeners_[pin % kPins].push_back(std::move(listener));
}

void gpio_drive(unsigned port, unsigned pin, bool level) {
    GpioPort& p = port_of(port);
    p.driven_[pin % kPins] = true;
    p.driven_level_[pin % kPins] = level;
    p.update();
}

void gpio_release(unsigned port, unsigned pin) {
    GpioPort& p = port_of(port);
    p.driven_[pin % kPins] = false;
    p.update();
}

}  // namespace stm32u5
