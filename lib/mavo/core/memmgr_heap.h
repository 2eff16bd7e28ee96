#pragma once

// The heap: first fit over an address-ordered free list with coalescing, guarded by scheduler
// suspension, with optional attribution of allocations to threads.

#include <stddef.h>
#include <stdint.h>

#include "lib/mavo/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEMMGR_HEAP_UNKNOWN ((size_t)-1)

// Start attributing the thread's allocations to it; enabling a thread twice is a crash.
void memmgr_heap_enable_thread_trace(MavoThreadId thread_id);
// Stop and drop the thread's record; a thread that is not traced is a crash.
void memmgr_heap_disable_thread_trace(MavoThreadId thread_id);
// Bytes still held by the thread's recorded blocks; MEMMGR_HEAP_UNKNOWN when not traced.
size_t memmgr_heap_get_thread_memory(MavoThreadId thread_id);

// Usable bytes of an allocated block.
size_t memmgr_heap_get_payload_size(const void* pointer);

size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

#ifdef __cplusplus
}
#endif
