#pragma once

// Host side of the SPI buses: one outside device per bus exchanges a frame for every frame the
// bus clocks out (chip selects are pins: the device listens to them itself).

#include <cstdint>

namespace stm32u5 {

class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // One frame of `bits` bits: what the master sent, and what the device answers.
    virtual uint32_t exchange(uint32_t mosi, unsigned bits) = 0;
};

class SpiBus {
public:
    virtual ~SpiBus() = default;
    virtual void attach(SpiDevice* device) = 0;
    // The bus clock the prescaler gives now, in Hz.
    virtual uint32_t clock_hz() const = 0;
    // Frames clocked out since power-on.
    virtual uint64_t frames() const = 0;
};

// The bus of an SPI block by its base address (for example SPI1's).
SpiBus& spi_bus(uint32_t base_address);

}  // namespace stm32u5
