#pragma once

// Host control of the embedded flash interface, for tests and tools.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace stm32u5 {

// Datasheet-like operation times.
constexpr uint64_t kFlashPageEraseNs = 1500000;     // one 8 KiB page
constexpr uint64_t kFlashBankEraseNs = 190000000;   // a whole bank
constexpr uint64_t kFlashQuadWordProgramNs = 118000;  // 16 bytes
constexpr uint64_t kFlashBurstProgramNs = 1000000;  // 128 bytes
constexpr uint64_t kFlashOptionProgramNs = 10000000;

// What the flash-size register reads (KiB): 4096 by default, 2048 on 2 MiB parts; 0 and 0xFFFF
// are the values of unprogrammed or broken parts.
void flash_set_size_register(uint16_t kib);

// Faults: a write-protected page (erase and programming set WRPERR and change nothing), an
// operation error on the next operation, BSY that never clears, and an option-byte write error.
void flash_set_write_protected(unsigned page, bool is_protected);
void flash_inject_operation_error();
void flash_set_stuck_busy(bool stuck);
void flash_inject_option_write_error();
// The option register as the device comes out of reset (PA15_PUPEN is set on a new part).
void flash_set_option_register(uint32_t optr);

// Counts since power-on.
struct FlashCounts {
    uint32_t page_erases;
    uint32_t bank_erases;
    uint32_t bursts;
    uint32_t quad_words;
    uint32_t option_programs;
};
FlashCounts flash_counts();
uint32_t flash_page_erase_count(unsigned page);

// Called once an erase or a programming has changed the flash memory, with the changed bytes'
// offset from the flash's base and their count (a power-cut sweep counts and replays these).
using FlashWriteObserver = std::function<void(uint32_t offset, uint32_t size)>;
void flash_set_write_observer(FlashWriteObserver observer);

// Writes into the flash memory behind the controller's back (loading an image before a run).
void flash_load(uint32_t offset, const void* data, size_t size);

}  // namespace stm32u5
