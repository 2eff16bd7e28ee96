/*
 * Models the row register: shift loads a byte, latch puts it on the outputs and into a ring of the
 * last 24, and rows_lit merges the rows those bytes switch on.
 */
#include "platform/devices/led_matrix/row_register.h"

namespace led_matrix {

namespace {

constexpr uint8_t kBlank = 0x20, kUpperHalf = 0x02, kLowerHalf = 0x40;

}  // namespace

void RowRegister::power_cycle() {
    // Saved because the fresh object would zero it.
    uint64_t refused = refused_;
    *this = RowRegister{};
    for(uint8_t& byte : history_) byte = kBlank;
    refused_ = refused;
}

void RowRegister::shift(uint32_t frame, unsigned bits, bool pins_routed) {
    if(bits != 8 || !pins_routed) {
        refused_++;
        return;
    }
    shift_ = uint8_t(frame);
}

void RowRegister::latch() {
    latched_ = shift_;
    history_[latches_ % kScanSteps] = latched_;
    latches_++;
}

uint16_t RowRegister::rows_of(uint8_t byte) {
    if(byte & kBlank) return 0;
    // 0x12 sets bits 4 and 1: address 1, upper half, mask 0x0002.
    unsigned address = ((byte >> 4) & 1) | (((byte >> 3) & 1) << 1) | (((byte >> 2) & 1) << 2);
    uint16_t rows = 0;
    if(byte & kUpperHalf) rows |= uint16_t(1u << address);
    if(byte & kLowerHalf) rows |= uint16_t(1u << (8 + address));
    return rows;
}

uint16_t RowRegister::rows_lit() const {
    // Until one full cycle is latched, no row counts as lit.
    if(latches_ < kScanSteps) return 0;
    uint16_t rows = 0;
    for(uint8_t byte : history_) rows |= rows_of(byte);
    return rows;
}

}  // namespace led_matrix
