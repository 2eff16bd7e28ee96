#pragma once

// The device's memories at their bus addresses: SRAM at 0x20000000 and the internal flash at
// 0x08000000, mapped into the host process once, before anything else runs.

#include <cstddef>
#include <cstdint>

namespace sim {

constexpr uint32_t kSramBase = 0x20000000;
constexpr size_t kSramSize = 2555904;
constexpr uint32_t kFlashBase = 0x08000000;
constexpr size_t kFlashSize = 4 * 1024 * 1024;

uint8_t* sram();
uint8_t* flash();

// Host stacks for the device's contexts, all below 4 GiB and clear of every device address.
uint8_t* stack_allocate(size_t bytes);
void stack_release(uint8_t* stack, size_t bytes);
// Power-on: SRAM reads as zeros again; flash keeps its content.
void memory_power_on();

}  // namespace sim
