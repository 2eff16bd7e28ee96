#pragma once

// Host control of the clock controller and the power controller, for tests.

#include <cstdint>

namespace stm32u5 {

// The board's crystals: the high-speed external oscillator's frequency, and whether each
// external oscillator starts at all (a missing crystal never becomes ready).
void clock_set_hse(uint32_t hz, bool starts);
void clock_set_lse_starts(bool starts);

// The clock security systems firing: the HSE one raises the NMI, the LSE one the tamper line.
void clock_fail_hse();
void clock_fail_lse();

// The reset flags of RCC_CSR as the next boot finds them.
void clock_set_reset_flags(uint32_t csr_flags);

}  // namespace stm32u5
