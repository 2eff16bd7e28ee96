#pragma once

// The front matrix as the board wires it: 72 x 16 RGB LEDs driven by three LED driver chips on
// OCTOSPI1's two lines (SDI on PB1, LE on PB0, DCLK on PB10), the grey-scale clock from TIM8's
// channel 4 complementary output (PB2), and the row register fed by SPI2 (PB13, PC1) and latched by
// TIM5's channel 2 (PA1). The matrix is powered while PB12 is high; losing power resets every chip.
//
// A row shows light when it was switched on during the last scan cycle, the chips' outputs are on
// and synchronised, and the grey-scale clock ran within the last millisecond. A channel's light is
// its grey scale times its configured current (configuration register 2: first value red, second
// green, third blue, over 0x7FFF); the picture gives it back as the 8-bit value a person would
// have meant for it, inverting the perceptual curve the firmware applies (exponent 0.35).

#include <array>
#include <cstdint>
#include <functional>

#include "platform/devices/led_matrix/led_driver_chain.h"
#include "platform/devices/led_matrix/row_register.h"
#include "platform/sim/core.h"
#include "platform/stm32u5/octospi_model.h"
#include "platform/stm32u5/spi_model.h"

namespace led_matrix {

constexpr unsigned kWidth = 72;
constexpr unsigned kHeight = 16;
constexpr uint32_t kMaxGclkHz = 33000000;

// Red, green, blue a pixel, rows from the top.
using Picture = std::array<uint8_t, kWidth * kHeight * 3>;

class LedMatrix : public stm32u5::DualLineDevice, public stm32u5::SpiDevice {
public:
    // Attaches to the board's pins and buses; one matrix per run.
    LedMatrix();

    Picture picture() const;
    // The 16-bit grey scale lighting one colour of the pixel at (x, y); 0 where the row is dark.
    uint16_t grey(unsigned x, unsigned y, Channel channel) const;
    bool row_lit(unsigned y) const { return (lit_rows() >> y) & 1; }
    // The rows showing light, one bit each (bit 0 the top row).
    uint16_t lit_rows() const;
    bool powered() const;

    const LedDriverChain& chain() const { return chain_; }
    const RowRegister& rows() const { return rows_; }
    uint64_t gclk_too_fast() const { return gclk_too_fast_; }

    // Called whenever what the matrix shows may have changed (a frame shown, rows switched).
    void on_change(std::function<void()> listener) { change_listener_ = std::move(listener); }

    void dual_line_bytes(const uint8_t* bytes, unsigned count, uint32_t clock_hz) override;
    void dual_line_idle() override;
    uint32_t exchange(uint32_t mosi, unsigned bits) override;

private:
    void power_changed(bool level);
    void latch();
    void gclk(unsigned pulses, sim::Time period);
    void changed();

    LedDriverChain chain_;
    RowRegister rows_;
    sim::Time last_gclk_ = 0;
    bool gclk_seen_ = false;
    uint64_t gclk_too_fast_ = 0;
    uint16_t rows_before_ = 0;
    uint64_t shown_before_ = 0;
    std::function<void()> change_listener_;
};

}  // namespace led_matrix
