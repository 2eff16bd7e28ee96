#pragma once

// The firmware programs the flash with ordinary stores into the flash memory. Once armed, the
// flash memory is read-only to the host. The first store into a 4 KiB page opens the page: its
// content moves aside and every word gets a marker that depends on its address. At each look at
// the flash interface (`flash_trap_collect`) the words that no longer hold their marker are the
// stores made; they go to the flash interface's model and get their marker back. An open page
// shows markers to a reader, so pages close (their content returns, read-only) when the flash is
// locked again, erased, or loaded from the host.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stm32u5 {

// One 32-bit store at a 4-byte aligned flash address.
using FlashStoreHandler = void (*)(uint32_t address, uint32_t value);

void flash_trap_arm(FlashStoreHandler handler);
void flash_trap_disarm();
// Hands the stores made since the last call to the handler: page by page, in the order the pages
// were first stored into, and each page's stores in address order (a page shows what was stored,
// not when).
void flash_trap_collect();
// Puts the content of every open page back.
void flash_trap_close();
// The flash content at `offset`, open page or not.
const uint8_t* flash_content(uint32_t offset);
// Writes the flash memory directly, armed or not.
void flash_memory_write(uint32_t offset, const void* data, size_t size);
void flash_memory_fill(uint32_t offset, uint8_t value, size_t size);

// Which flash content a run depended on. While watched, the first look at each 4 KiB page (a load
// or a store by anyone, or a change that keeps part of the page) makes the page seen, unless a
// change wrote the whole page over before.
struct FlashWatchReport {
    std::vector<uint32_t> seen;          // page numbers, ascending
    std::vector<uint32_t> written_over;  // written over whole before any look, ascending
};
void flash_trap_watch();
FlashWatchReport flash_trap_watch_end();

}  // namespace stm32u5
