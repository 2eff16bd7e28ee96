// The firmware's memories and allocator on the 64-bit host: device addresses hold, the firmware
// heap serves firmware code only, and every stack is reachable through a 32-bit bus address.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "lib/mavo/core/mavo_string.h"
#include "lib/mavo/core/memmgr_heap.h"
#include "platform/cpu/cpu.h"
#include "platform/sim/memory.h"
#include "platform/sim/twin.h"
#include "targets/main_board/mavo_hal/mavo_hal_memory.h"

extern "C" void* firmware_malloc(size_t size);
extern "C" void firmware_free(void* pointer);

namespace {

bool in_heap(const void* pointer) {
    const MavoHalMemoryRegion* heap = mavo_hal_memory_get_region(0);
    auto address = reinterpret_cast<uintptr_t>(pointer);
    auto start = reinterpret_cast<uintptr_t>(heap->start);
    return address >= start && address < start + heap->size_bytes;
}

TEST(MemoryMap, HeapIsItsRegionInsideSram) {
    twin::run([] {
        const MavoHalMemoryRegion* heap = mavo_hal_memory_get_region(0);
        EXPECT_EQ(2128904u, heap->size_bytes);
        EXPECT_EQ(sim::kSramBase + sim::kSramSize - 1024, cpu_bus_address(heap->start) + heap->size_bytes);
        EXPECT_EQ(0xFFu, sim::flash()[0]);
        EXPECT_EQ(sim::kFlashBase, cpu_bus_address(sim::flash()));
    });
}

// Power-on clears SRAM however much an earlier run of the same process left in it.
TEST(MemoryMap, PowerOnLeavesSramZero) {
    twin::run([] {
        uint8_t* sram = sim::sram();
        memset(sram, 0x5A, sim::kSramSize);
        sim::memory_power_on();
        size_t nonzero = 0;
        for(size_t i = 0; i < sim::kSramSize; i++) nonzero += sram[i] != 0;
        EXPECT_EQ(0u, nonzero);
    });
}

TEST(MemoryMap, FirmwareAllocationsComeFromTheFirmwareHeapAndHostOnesDoNot) {
    twin::run([] {
        MavoString* string = mavo_string_alloc_set_str("a string long enough for a heap buffer");
        EXPECT_TRUE(in_heap(string));
        EXPECT_TRUE(in_heap(mavo_string_get_cstr(string)));
        mavo_string_free(string);

        void* firmware = firmware_malloc(100);
        EXPECT_TRUE(in_heap(firmware));
        firmware_free(firmware);

        void* host = malloc(100);
        EXPECT_FALSE(in_heap(host));
        free(host);
    });
}

}  // namespace
