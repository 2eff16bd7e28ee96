// The heap: first fit over an address-ordered free list, coalescing at once with both
// neighbours, zero-filled on allocation and on release. Every byte of free space outside the
// free blocks' own headers reads zero, so a block's slack past its request is zero too.
// Scheduler suspension guards it, which is why interrupts must never allocate or free.

#include "lib/mavo/core/memmgr_heap.h"

#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/hash_map.h"
#include "platform/cpu/cpu.h"
#include "platform/kernel/rtos.h"
#include "targets/main_board/mavo_hal/mavo_hal_memory.h"

// Sanitizer builds: free space and every block header are poisoned, so a firmware access to a
// freed block or past a block's payload is caught. The heap's own code reads and writes headers
// unchecked.
#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_poison_memory_region(void const volatile* address, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* address, size_t size);
#define HEAP_POISON(address, size) __asan_poison_memory_region((address), (size))
#define HEAP_UNPOISON(address, size) __asan_unpoison_memory_region((address), (size))
#define HEAP_UNCHECKED __attribute__((no_sanitize_address))
#else
#define HEAP_POISON(address, size) ((void)(address), (void)(size))
#define HEAP_UNPOISON(address, size) ((void)(address), (void)(size))
#define HEAP_UNCHECKED
#endif

namespace {

// Addresses are kept as 32-bit bus addresses so that a header stays 8 bytes.
struct HeapBlock {
    uint32_t next;  // next free block; 0 while allocated
    uint32_t size;  // whole block with its header; kAllocatedBit while allocated
};
static_assert(sizeof(HeapBlock) == 8, "a block header is two words");

constexpr uint32_t kHeaderSize = sizeof(HeapBlock);
constexpr uint32_t kAlignment = 8;
constexpr uint32_t kAlignmentMask = kAlignment - 1;
constexpr uint32_t kAllocatedBit = 0x80000000U;
constexpr uint32_t kMinimumSplit = kHeaderSize * 2;

struct Heap {
    bool initialised;
    HeapBlock start;
    HeapBlock* end;
    uintptr_t region_start;
    size_t region_size;
    size_t free_bytes;
    size_t minimum_ever_free;
    // Thread id to its allocation map (payload address to block size).
    MavoHashMap* threads;
    // While not 0 allocations and frees are not recorded: the maps' own memory.
    volatile uint32_t depth;
};

Heap heap;

void heap_depth_raise(void) {
    heap.depth = heap.depth + 1;
}

void heap_depth_lower(void) {
    heap.depth = heap.depth - 1;
}

HeapBlock* block_at(uint32_t address) {
    return (HeapBlock*)cpu_bus_pointer(address);
}

uint32_t address_of(const HeapBlock* block) {
    return cpu_bus_address(block);
}

HeapBlock* block_of(void* payload) {
    return (HeapBlock*)((uint8_t*)payload - kHeaderSize);
}

HEAP_UNCHECKED bool block_is_allocated(const HeapBlock* block) {
    return (block->size & kAllocatedBit) && block->next == 0;
}

uint32_t heap_address_hash(uintptr_t key) {
    uint32_t value = (uint32_t)key;
    return (value >> 3) ^ (value >> 16);
}

bool heap_address_equal(uintptr_t a, uintptr_t b) {
    return a == b;
}

MavoHashMap* heap_address_map_alloc(void) {
    return mavo_hash_map_alloc(heap_address_hash, heap_address_equal);
}

HEAP_UNCHECKED void heap_init(void) {
    const MavoHalMemoryRegion* region = mavo_hal_memory_get_region(0);
    uintptr_t start = (uintptr_t)region->start;
    size_t size = region->size_bytes;
    if(start & kAlignmentMask) {
        size -= kAlignment - (start & kAlignmentMask);
        start = (start + kAlignmentMask) & ~(uintptr_t)kAlignmentMask;
    }
    heap.region_start = start;
    heap.region_size = region->size_bytes;

    uintptr_t end = (start + size - kHeaderSize) & ~(uintptr_t)kAlignmentMask;
    heap.end = (HeapBlock*)end;
    heap.end->next = 0;
    heap.end->size = 0;

    HeapBlock* first = (HeapBlock*)start;
    first->size = (uint32_t)(end - start);
    first->next = address_of(heap.end);
    heap.start.next = address_of(first);
    heap.start.size = 0;
    heap.free_bytes = first->size;
    heap.minimum_ever_free = first->size;
    heap.initialised = true;
    HEAP_POISON((void*)start, end + kHeaderSize - start);

    heap_depth_raise();
    heap.threads = heap_address_map_alloc();
    heap_depth_lower();
}

// A header swallowed by a merge becomes free space, which reads zero like the rest of it.
HEAP_UNCHECKED void heap_absorb(HeapBlock* into, HeapBlock* absorbed) {
    into->size += absorbed->size;
    absorbed->next = 0;
    absorbed->size = 0;
}

// Puts a free block into the address-ordered list, merging with the neighbours it touches.
HEAP_UNCHECKED void heap_insert_free(HeapBlock* block) {
    HeapBlock* previous = &heap.start;
    while(block_at(previous->next) < block) previous = block_at(previous->next);

    if(previous != &heap.start && (uint8_t*)previous + previous->size == (uint8_t*)block) {
        heap_absorb(previous, block);
        block = previous;
    }
    HeapBlock* next = block_at(previous->next);
    if(next != heap.end && (uint8_t*)block + block->size == (uint8_t*)next) {
        uint32_t after_next = next->next;
        heap_absorb(block, next);
        block->next = after_next;
    } else if(block != previous) {
        block->next = previous->next;
    }
    if(block != previous) previous->next = address_of(block);
}

// Takes a block for `size` payload bytes; NULL when the request cannot be served.
HEAP_UNCHECKED HeapBlock* heap_take(size_t size) {
    if(size == 0 || size >= kAllocatedBit) return NULL;
    uint32_t wanted = (uint32_t)size + kHeaderSize;
    if(wanted & kAlignmentMask) wanted = (wanted + kAlignmentMask) & ~kAlignmentMask;
    if(wanted > heap.free_bytes) return NULL;

    HeapBlock* previous = &heap.start;
    HeapBlock* block = block_at(previous->next);
    while(block != heap.end && block->size < wanted) {
        previous = block;
        block = block_at(block->next);
    }
    if(block == heap.end) return NULL;

    previous->next = block->next;
    if(block->size - wanted > kMinimumSplit) {
        HeapBlock* tail = (HeapBlock*)((uint8_t*)block + wanted);
        if((uintptr_t)tail & kAlignmentMask) mavo_crash("FreeRTOS Assert");
        tail->size = block->size - wanted;
        block->size = wanted;
        heap_insert_free(tail);
    }
    heap.free_bytes -= block->size;
    if(heap.free_bytes < heap.minimum_ever_free) heap.minimum_ever_free = heap.free_bytes;
    block->size |= kAllocatedBit;
    block->next = 0;
    return block;
}

MavoHashMap* heap_thread_map(MavoThreadId thread_id) {
    if(!heap.threads || !thread_id) return NULL;
    uintptr_t* slot = mavo_hash_map_get(heap.threads, (uintptr_t)thread_id);
    return slot ? (MavoHashMap*)*slot : NULL;
}

void heap_trace_alloc(void* payload, uint32_t block_size) {
    if(heap.depth) return;
    MavoHashMap* allocations = heap_thread_map(rtos_task_current());
    if(!allocations) return;
    heap_depth_raise();
    mavo_hash_map_insert(allocations, (uintptr_t)payload, block_size);
    heap_depth_lower();
}

void heap_trace_free(void* payload) {
    if(heap.depth) return;
    MavoHashMap* allocations = heap_thread_map(rtos_task_current());
    if(!allocations) return;
    heap_depth_raise();
    mavo_hash_map_remove(allocations, (uintptr_t)payload);
    heap_depth_lower();
}

HEAP_UNCHECKED void heap_sum_allocated(uintptr_t key, uintptr_t value, void* context) {
    if(key != 0 && block_is_allocated(block_of((void*)key))) *(size_t*)context += value;
}

}  // namespace

extern "C" {

HEAP_UNCHECKED void* pvPortMalloc(size_t size) {
    if(mavo_kernel_is_irq_or_masked()) mavo_crash("memmgt in ISR");
    rtos_scheduler_suspend();
    if(!heap.initialised) heap_init();
    HeapBlock* block = heap_take(size);
    void* payload = block ? (uint8_t*)block + kHeaderSize : NULL;
    if(payload) heap_trace_alloc(payload, block->size & ~kAllocatedBit);
    rtos_scheduler_resume();

    if(!payload) mavo_crash(size == 0 ? "malloc(0)" : "out of memory");
    if((uintptr_t)payload & kAlignmentMask) mavo_crash("FreeRTOS Assert");
    HEAP_UNPOISON(payload, memmgr_heap_get_payload_size(payload));
    memset(payload, 0, size);
    return payload;
}

HEAP_UNCHECKED void vPortFree(void* pointer) {
    if(mavo_kernel_is_irq_or_masked()) mavo_crash("memmgt in ISR");
    if(!pointer) return;
    // The region is checked before the header is read: a stray pointer may have none.
    uintptr_t address = (uintptr_t)pointer;
    mavo_assert(heap.initialised && address >= heap.region_start + kHeaderSize &&
                address < (uintptr_t)heap.end);

    rtos_scheduler_suspend();
    HeapBlock* block = block_of(pointer);
    if(!block_is_allocated(block)) mavo_crash("FreeRTOS Assert");
    block->size &= ~kAllocatedBit;
    mavo_assert(block->size >= kHeaderSize && block->size - kHeaderSize < heap.region_size);
    heap.free_bytes += block->size;
    heap_trace_free(pointer);
    memset(pointer, 0, block->size - kHeaderSize);
    HEAP_POISON(pointer, block->size - kHeaderSize);
    heap_insert_free(block);
    rtos_scheduler_resume();
}

HEAP_UNCHECKED size_t memmgr_heap_get_payload_size(const void* pointer) {
    const HeapBlock* block = block_of((void*)pointer);
    mavo_check(block_is_allocated(block));
    return (block->size & ~kAllocatedBit) - kHeaderSize;
}

size_t xPortGetTotalHeapSize(void) {
    const MavoHalMemoryRegion* region = mavo_hal_memory_get_region(0);
    mavo_assert(region);
    return region->size_bytes;
}

size_t xPortGetFreeHeapSize(void) {
    return heap.free_bytes;
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    return heap.minimum_ever_free;
}

void memmgr_heap_enable_thread_trace(MavoThreadId thread_id) {
    mavo_check(thread_id);
    rtos_scheduler_suspend();
    if(!heap.initialised) heap_init();
    heap_depth_raise();
    mavo_check(!heap_thread_map(thread_id));
    mavo_hash_map_insert(heap.threads, (uintptr_t)thread_id, (uintptr_t)heap_address_map_alloc());
    heap_depth_lower();
    rtos_scheduler_resume();
}

void memmgr_heap_disable_thread_trace(MavoThreadId thread_id) {
    mavo_check(thread_id);
    rtos_scheduler_suspend();
    heap_depth_raise();
    MavoHashMap* allocations = heap_thread_map(thread_id);
    mavo_check(allocations);
    mavo_hash_map_remove(heap.threads, (uintptr_t)thread_id);
    mavo_hash_map_free(allocations);
    heap_depth_lower();
    rtos_scheduler_resume();
}

size_t memmgr_heap_get_thread_memory(MavoThreadId thread_id) {
    size_t total = MEMMGR_HEAP_UNKNOWN;
    rtos_scheduler_suspend();
    heap_depth_raise();
    MavoHashMap* allocations = heap_thread_map(thread_id);
    if(allocations) {
        total = 0;
        mavo_hash_map_for_each(allocations, heap_sum_allocated, &total);
    }
    heap_depth_lower();
    rtos_scheduler_resume();
    return total;
}

}  // extern "C"
