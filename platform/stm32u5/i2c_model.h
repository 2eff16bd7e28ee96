#pragma once

// Host side of the I2C buses: outside devices attach at their 7-bit address.

#include <cstdint>

namespace stm32u5 {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // A start (or repeated start) addressed to the device; false leaves the address unacknowledged.
    virtual bool start(bool read) = 0;
    // A byte written to the device; false is a NACK.
    virtual bool write(uint8_t byte) = 0;
    // The next byte the device sends.
    virtual uint8_t read() = 0;
    virtual void stop() {}
};

class I2cBus {
public:
    virtual ~I2cBus() = default;
    virtual void attach(uint8_t address7, I2cDevice* device) = 0;
    virtual void detach(uint8_t address7) = 0;
    // Holds SDA low: every start waits for a free bus that never comes.
    virtual void set_stuck(bool stuck) = 0;
    // The bus clock the timing register gives now, in Hz.
    virtual uint32_t clock_hz() const = 0;
};

// The bus of an I2C block by its base address (for example I2C1's).
I2cBus& i2c_bus(uint32_t base_address);

}  // namespace stm32u5
