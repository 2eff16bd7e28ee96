#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct {
    void* start;
    size_t size_bytes;
} MavoHalMemoryRegion;

typedef enum {
    MavoHalMemoryHeapTrackModeNone = 0,
    MavoHalMemoryHeapTrackModeMain = 1,
    MavoHalMemoryHeapTrackModeTree = 2,
    MavoHalMemoryHeapTrackModeAll = 3,
} MavoHalMemoryHeapTrackMode;

#ifdef __cplusplus
extern "C" {
#endif

// Region 0 is the heap; any other index is a crash.
const MavoHalMemoryRegion* mavo_hal_memory_get_region(uint32_t index);
// This board has no separate pool: always NULL, so callers fall back to the heap.
void* mavo_hal_memory_alloc(size_t size);
MavoHalMemoryHeapTrackMode mavo_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
