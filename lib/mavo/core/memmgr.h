#pragma once

// Memory for the whole system: the C library's allocation functions (declared by <stdlib.h>
// and <string.h>) and the pool for memory that is never freed. Allocation never fails from the
// caller's point of view and always returns zero-filled memory.

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

// Memory that is never freed (service threads, kernel tasks): the board's pool when it has
// one, else the heap.
void* memmgr_alloc_from_pool(size_t size);

#ifdef __cplusplus
}
#endif
