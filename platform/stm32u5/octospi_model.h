#pragma once

// Host side of OCTOSPI1 in dual-line write mode: the outside device sees every byte as four
// clock cycles, bit pairs from the top, the odd bit on line 1 and the even bit on line 0.

#include <cstdint>

namespace stm32u5 {

class DualLineDevice {
public:
    virtual ~DualLineDevice() = default;
    // `count` bytes on the two lines, one after the other, clocked at `clock_hz`.
    virtual void dual_line_bytes(const uint8_t* bytes, unsigned count, uint32_t clock_hz) = 0;
    // The clock has stopped and both lines rest low.
    virtual void dual_line_idle() = 0;
};

void octospi_attach(DualLineDevice* device);

// Bytes written to the data register that never reached a wire (block off, wrong mode, clock
// of the I/O manager's port off, pins not in their alternate function).
uint64_t octospi_bytes_lost();

// Bytes that reached the wire since power-on.
uint64_t octospi_bytes_sent();
// Noise on the lines: the bits of `mask` flip in the byte that will be the `index`-th on the wire.
void octospi_corrupt(uint64_t index, uint8_t mask);

}  // namespace stm32u5
