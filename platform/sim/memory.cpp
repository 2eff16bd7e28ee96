#include "platform/sim/memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

uint8_t* map_at(uint32_t address, size_t size) {
    void* wanted = reinterpret_cast<void*>(uintptr_t(address));
    void* got = mmap(wanted, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if(got != wanted) {
        fprintf(stderr, "twin: cannot map device memory at 0x%08x\n", address);
        abort();
    }
    return static_cast<uint8_t*>(got);
}

struct Memories {
    uint8_t* sram = map_at(kSramBase, kSramSize);
    uint8_t* flash = map_at(kFlashBase, kFlashSize);
    Memories() { memset(flash, 0xFF, kFlashSize); }
};

// Mapped before main, while the host heap is still small and far below these addresses.
__attribute__((init_priority(101))) Memories memories;

}  // namespace

uint8_t* sram() {
    return memories.sram;
}

uint8_t* flash() {
    return memories.flash;
}

void memory_power_on() {
    memset(memories.sram, 0, kSramSize);
}

}  // namespace sim
