/*
 * Exercises the I2C1 master against a scripted device attached to the simulated bus. The firmware
 * side writes CR2 to start a transfer and then follows the flags in ISR, while Recorder notes what
 * arrives and supplies the bytes to be read. Each test attaches its device and calls enable before
 * the first START. The checks cover the data, the bus timing and how a transfer ends.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/chip/i2c.h"
#include "platform/chip/rcc.h"
#include "platform/sim/twin.h"
#include "platform/stm32u5/i2c_model.h"

namespace {

// A device that keeps what it is written and answers reads with a counter.
class Recorder : public stm32u5::I2cDevice {
public:
    // Returning true acknowledges the address; the direction is kept so that a test can check it.
    bool start(bool read) override {
        starts.push_back(read);
        return true;
    }
    bool write(uint8_t byte) override {
        written.push_back(byte);
        return true;
    }
    // Yields the current value and then steps on, wrapping from 255 to 0.
    uint8_t read() override { return next++; }
    void stop() override { stops++; }

    std::vector<bool> starts;
    std::vector<uint8_t> written;
    uint8_t next = 0;
    int stops = 0;
};

constexpr uint8_t kAddress7 = 0x6B;
// TIMINGR giving 400 kHz from the 4 MHz reset clock: (4 + 1 + 4 + 1) cycles of 4 MHz / 1.
constexpr uint32_t kTiming = (4u << I2C_TIMINGR_SCLH_Pos) | 4u;

// The timing is set before PE, because TIMINGR may be changed only while the peripheral is
// disabled.
void enable() {
    RCC->CCIPR1 = 1u << RCC_CCIPR1_I2C1SEL_Pos;
    I2C1->TIMINGR = kTiming;
    I2C1->CR1 = I2C_CR1_PE;
}

TEST(I2cModel, AWriteOfMoreThan255BytesReloadsTheCount) {
    twin::Result result = twin::run([] {
        Recorder device;
        stm32u5::i2c_bus(0x40005400).attach(kAddress7, &device);
        enable();
        EXPECT_EQ(stm32u5::i2c_bus(0x40005400).clock_hz(), 400000u);
        sim::Time begin = sim::now();
        // NBYTES is 8 bits wide, so 300 bytes go as 255 + 45. RELOAD keeps the transfer open after
        // the first 255 instead of ending it.
        I2C1->CR2 = (kAddress7 << 1) | (255u << I2C_CR2_NBYTES_Pos) | I2C_CR2_RELOAD | I2C_CR2_START;
        int reloads = 0;
        for(int i = 0; i < 300; i++) {
            uint32_t status;
            // NACKF is part of the wait so that a refused byte ends the loop and fails the
            // assertion rather than hanging.
            while(!((status = I2C1->ISR) & (I2C_ISR_TXIS | I2C_ISR_TCR | I2C_ISR_NACKF))) {
            }
            ASSERT_FALSE(status & I2C_ISR_NACKF);
            if(status & I2C_ISR_TCR) {
                reloads++;
                // Writing the new count clears TCR and resumes the transfer. With RELOAD gone and
                // AUTOEND set, the stop follows the last of the 45 bytes.
                I2C1->CR2 = (kAddress7 << 1) | (45u << I2C_CR2_NBYTES_Pos) | I2C_CR2_AUTOEND;
                // This pass sent no byte, so index 255 is repeated.
                i--;
                continue;
            }
            I2C1->TXDR = uint8_t(i);
        }
        while(!(I2C1->ISR & I2C_ISR_STOPF)) {
        }
        I2C1->ICR = I2C_ICR_STOPCF;
        EXPECT_EQ(reloads, 1);
        ASSERT_EQ(device.written.size(), 300u);
        EXPECT_EQ(device.written[299], uint8_t(299));
        EXPECT_EQ(device.stops, 1);
        EXPECT_FALSE(I2C1->ISR & I2C_ISR_BUSY);
        // Start and address, 300 bytes of nine bits, stop: 2711 bit times at 400 kHz.
        EXPECT_GE(sim::now() - begin, sim::Time(2711) * 2500);
        // The 2711 bits are 1 start, 9 address, 2700 data and 1 stop. At 2500 ns each they take
        // 6.7775 ms.
        EXPECT_LT(sim::now() - begin, sim::Time(2711) * 2500 + 10 * sim::kMicrosecond);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(I2cModel, ReadsStretchUntilRxdrIsReadAndMissingDevicesNack) {
    twin::Result result = twin::run([] {
        Recorder device;
        device.next = 10;
        stm32u5::i2c_bus(0x40005400).attach(kAddress7, &device);
        enable();
        I2C1->CR2 = (kAddress7 << 1) | I2C_CR2_RD_WRN | (3u << I2C_CR2_NBYTES_Pos) | I2C_CR2_AUTOEND | I2C_CR2_START;
        std::vector<uint8_t> got;
        while(got.size() < 3) {
            while(!(I2C1->ISR & I2C_ISR_RXNE)) {
            }
            sim::consume(sim::kMillisecond);  // nothing moves while RXDR is full
            got.push_back(uint8_t(I2C1->RXDR));
        }
        while(!(I2C1->ISR & I2C_ISR_STOPF)) {
        }
        EXPECT_EQ(got, (std::vector<uint8_t>{10, 11, 12}));
        EXPECT_EQ(device.starts, std::vector<bool>{true});
        // If STOPF stayed set, the wait after the next START would end at once.
        I2C1->ICR = I2C_ICR_STOPCF;

        // No device is attached at 0x10. The address is not acknowledged, and a stop still ends
        // the transfer.
        I2C1->CR2 = (0x10 << 1) | (1u << I2C_CR2_NBYTES_Pos) | I2C_CR2_AUTOEND | I2C_CR2_START;
        while(!(I2C1->ISR & I2C_ISR_STOPF)) {
        }
        EXPECT_TRUE(I2C1->ISR & I2C_ISR_NACKF);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

}  // namespace
