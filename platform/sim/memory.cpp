#include "platform/sim/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace sim {

namespace {

// The host executable is linked at 0x60000000 (see platform/sim/CMakeLists.txt) so that neither
// it nor its randomised heap can sit where the device's memories, peripherals or stacks go.
constexpr uint32_t kStackWindow = 0xC0000000;
constexpr size_t kStackWindowSize = 0x1F000000;

uint8_t* map_at(uint32_t address, size_t size, int protection = PROT_READ | PROT_WRITE, int flags = 0) {
    void* wanted = reinterpret_cast<void*>(uintptr_t(address));
    void* got = mmap(wanted, size, protection,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | flags, -1, 0);
    if(got != wanted) {
        fprintf(stderr, "twin: cannot map device memory at 0x%08x\n", address);
        abort();
    }
    return static_cast<uint8_t*>(got);
}

struct Memories {
    uint8_t* sram = map_at(kSramBase, kSramSize);
    uint8_t* flash = map_at(kFlashBase, kFlashSize, PROT_READ | PROT_WRITE, MAP_POPULATE);
    uint8_t* stacks = map_at(kStackWindow, kStackWindowSize, PROT_NONE, MAP_NORESERVE);
    size_t stacks_used = 0;
    std::multimap<size_t, uint8_t*> free_stacks;
    Memories() {
        memset(flash, 0xFF, kFlashSize);
        // Host buffers that tests hand to the device (and its DMA) must have bus addresses too:
        // keep even large host allocations on the heap below 4 GiB instead of in mappings above.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    }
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

uint8_t* stack_allocate(size_t bytes) {
    auto reusable = memories.free_stacks.find(bytes);
    if(reusable != memories.free_stacks.end()) {
        uint8_t* stack = reusable->second;
        memories.free_stacks.erase(reusable);
        // Frames of the context that had it may have left redzones behind.
        ASAN_UNPOISON_MEMORY_REGION(stack, bytes);
        return stack;
    }
    if(memories.stacks_used + bytes > kStackWindowSize) {
        fprintf(stderr, "twin: out of stack space below 4 GiB\n");
        abort();
    }
    uint8_t* stack = memories.stacks + memories.stacks_used;
    memories.stacks_used += bytes;
    mprotect(stack, bytes, PROT_READ | PROT_WRITE);
    return stack;
}

void stack_release(uint8_t* stack, size_t bytes) {
    memories.free_stacks.emplace(bytes, stack);
}

void memory_power_on() {
    // The firmware heap of an earlier run may have poisoned its blocks.
    ASAN_UNPOISON_MEMORY_REGION(memories.sram, kSramSize);
    // Dropping the pages reads back as zeros, and only the pages a run touches cost a fault.
    if(madvise(memories.sram, kSramSize, MADV_DONTNEED) != 0) abort();
}

}  // namespace sim
