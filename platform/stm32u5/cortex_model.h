#pragma once

// Host control of the core's blocks, for tests.

#include <cstdint>

namespace stm32u5 {

// Sets the fault status and address registers as a fault would leave them; raise the fault
// exception afterwards with sim::set_pending.
void cortex_set_fault_status(uint32_t cfsr, uint32_t hfsr, uint32_t mmfar, uint32_t bfar);

struct MpuRegion {
    uint32_t rbar;
    uint32_t rlar;
};
MpuRegion cortex_mpu_region(unsigned number);
bool cortex_mpu_enabled();

// A debugger attached (the debug-enable bit of DHCSR).
void cortex_set_debugger_attached(bool attached);

}  // namespace stm32u5
