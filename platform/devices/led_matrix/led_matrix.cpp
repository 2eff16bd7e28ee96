/*
 * Connects the driver chain and the row register to the simulated pins, buses and timers, and
 * works out from their state what the matrix shows. Serial data, row latches and grey-scale bursts
 * take effect only while the power pin is high. Latches, accepted bursts and power loss end in
 * changed(), which tells the listener only when the lit rows or the count of shown frames differ
 * from last time.
 */
#include "platform/devices/led_matrix/led_matrix.h"

#include <cmath>

#include "platform/stm32u5/gpio_model.h"
#include "platform/stm32u5/timer_model.h"

namespace led_matrix {

namespace {

constexpr unsigned kPortB = 1, kPortC = 2;
constexpr unsigned kPowerPin = 12;
constexpr uint32_t kSpi2 = 0x40003800, kTim5 = 0x40000C00, kTim8 = 0x40013400;
constexpr sim::Time kGclkHold = sim::kMillisecond;
constexpr double kFullCurrent = 0x7FFF;
constexpr double kPerceptualExponent = 0.35;

// Chip position, column inside the chip and scan line of a pixel.
struct Slot {
    unsigned chip, column, line;
};
Slot slot_of(unsigned x, unsigned y) {
    return {2 - x / kColumnsPerChip, x % kColumnsPerChip, y >= 8 ? 15 - y : y + 8};
}

bool routed(unsigned port, unsigned pin, unsigned alternate) {
    return stm32u5::gpio_mode(port, pin) == 2 && stm32u5::gpio_alternate(port, pin) == alternate;
}

}  // namespace

LedMatrix::LedMatrix() {
    chain_.power_cycle();
    rows_.power_cycle();
    stm32u5::octospi_attach(this);
    stm32u5::spi_bus(kSpi2).attach(this);
    // The callbacks capture this object's address, so it must not move while they can fire.
    stm32u5::timer_listen_rises(kTim5, 2, false, [this] { latch(); });
    stm32u5::timer_listen_bursts(kTim8, 4, true, [this](unsigned pulses, sim::Time period) { gclk(pulses, period); });
    stm32u5::gpio_listen(kPortB, kPowerPin, [this](bool level) { power_changed(level); });
}

bool LedMatrix::powered() const {
    return stm32u5::gpio_level(kPortB, kPowerPin);
}

void LedMatrix::power_changed(bool level) {
    // Nothing to do on power-up, since the loss of power already reset both parts.
    if(level) return;
    chain_.power_cycle();
    rows_.power_cycle();
    changed();
}

void LedMatrix::dual_line_bytes(const uint8_t* bytes, unsigned count, uint32_t clock_hz) {
    if(!powered()) return;
    chain_.bytes(bytes, count, clock_hz);
}

void LedMatrix::dual_line_idle() {
    if(!powered()) return;
    chain_.idle();
}

uint32_t LedMatrix::exchange(uint32_t mosi, unsigned bits) {
    if(powered()) rows_.shift(mosi, bits, routed(kPortB, 13, 5) && routed(kPortC, 1, 3));
    return 0;
}

void LedMatrix::latch() {
    if(!powered()) return;
    rows_.latch();
    changed();
}

void LedMatrix::gclk(unsigned pulses, sim::Time period) {
    if(!powered()) return;
    // Faster than rated: a whole second holds more than kMaxGclkHz periods (no division per burst).
    if(period * (uint64_t(kMaxGclkHz) + 1) <= sim::kSecond) {
        // A refused burst leaves last_gclk_ alone, so the rows go dark once the hold time runs
        // out.
        gclk_too_fast_++;
        return;
    }
    chain_.gclk_burst(pulses);
    // Holds the end of the burst, which lies ahead of now, so the hold time counts from the last
    // pulse.
    last_gclk_ = sim::now() + period * pulses;
    gclk_seen_ = true;
    changed();
}

void LedMatrix::changed() {
    if(!change_listener_) return;
    uint16_t rows = lit_rows();
    uint64_t shown = chain_.counters().frames_shown;
    if(rows == rows_before_ && shown == shown_before_) return;
    // Stored before the call, so a listener that leads back here does not report the same change
    // twice.
    rows_before_ = rows;
    shown_before_ = shown;
    if(change_listener_) change_listener_();
}

uint16_t LedMatrix::lit_rows() const {
    // Without gclk_seen_, the initial last_gclk_ of 0 would pass for a recent clock during the
    // first millisecond of a run.
    if(!powered() || !chain_.outputs_on() || !chain_.synced() || !gclk_seen_) return 0;
    if(sim::now() > last_gclk_ + kGclkHold) return 0;
    return rows_.rows_lit();
}

uint16_t LedMatrix::grey(unsigned x, unsigned y, Channel channel) const {
    if(x >= kWidth || y >= kHeight || !row_lit(y)) return 0;
    Slot slot = slot_of(x, y);
    return chain_.shown(slot.chip, slot.column, slot.line, channel);
}

Picture LedMatrix::picture() const {
    Picture picture{};
    for(unsigned y = 0; y < kHeight; y++) {
        for(unsigned x = 0; x < kWidth; x++) {
            Slot slot = slot_of(x, y);
            for(unsigned channel = kRed; channel <= kBlue; channel++) {
                double current = chain_.config(slot.chip, 2, channel) / kFullCurrent;
                // The register can hold up to 0xFFFF, about twice full current; the cap keeps the
                // result within 8 bits.
                if(current > 1) current = 1;
                double light = grey(x, y, Channel(channel)) / 65535.0 * current;
                // Full grey at full current gives 255, half that light gives 200, and a dark row
                // gives 0.
                picture[(y * kWidth + x) * 3 + channel] = uint8_t(std::lround(255 * std::pow(light, kPerceptualExponent)));
            }
        }
    }
    return picture;
}

}  // namespace led_matrix
