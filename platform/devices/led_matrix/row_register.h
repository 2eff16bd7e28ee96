#pragma once

// The matrix's row register: an 8-bit serial-in, parallel-out shift register with an output latch,
// and the row drivers behind it. As wired on this board: bit 5 blanks every row; bits 4, 3 and 2
// are a 3-bit row address (bit 4 the least significant); bit 1 switches on row `address` of the
// upper half (rows 0 to 7), bit 6 row 8 + `address` of the lower half, bit 0 the discharge lines
// (no row). The latch takes the shifted byte on its rising edge.
//
// Refused and counted: frames other than 8 bits, and bytes shifted while the clock and data pins
// are not in their alternate functions (they never reach the register).

#include <cstdint>

namespace led_matrix {

constexpr unsigned kRows = 16;
// Latched bytes remembered: one scan cycle's worth.
constexpr unsigned kScanSteps = 24;

class RowRegister {
public:
    void power_cycle();
    void shift(uint32_t frame, unsigned bits, bool pins_routed);
    void latch();

    // Rows switched on by at least one of the last scan cycle's latched bytes.
    uint16_t rows_lit() const;
    uint8_t latched() const { return latched_; }
    uint64_t latches() const { return latches_; }
    uint64_t refused() const { return refused_; }

    static uint16_t rows_of(uint8_t byte);

private:
    uint8_t shift_ = 0;
    uint8_t latched_ = 0x20;
    uint8_t history_[kScanSteps] = {};
    uint64_t latches_ = 0;
    uint64_t refused_ = 0;
};

}  // namespace led_matrix
