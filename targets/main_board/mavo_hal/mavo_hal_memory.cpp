#include "targets/main_board/mavo_hal/mavo_hal_memory.h"

#include "lib/mavo/core/check.h"

// From the linker script: the heap runs from the end of the static data to 1 KiB below the top
// of SRAM, which stays for the main stack.
extern "C" uint8_t _sheap[];
extern "C" uint8_t _eheap[];

static MavoHalMemoryRegion heap_region;

const MavoHalMemoryRegion* mavo_hal_memory_get_region(uint32_t index) {
    mavo_check(index == 0);
    heap_region.start = _sheap;
    heap_region.size_bytes = size_t(_eheap - _sheap);
    return &heap_region;
}

void* mavo_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

MavoHalMemoryHeapTrackMode mavo_hal_memory_get_heap_track_mode(void) {
    return MavoHalMemoryHeapTrackModeNone;
}
