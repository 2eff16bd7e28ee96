#pragma once

// The toolkit's memory: every allocation goes through here to the core hooks, which the
// integration binds to the system heap. Allocations come back zero-filled.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    size_t used;      // bytes the toolkit holds now
    size_t max_used;  // the most it ever held
    uint32_t used_cnt;
} lv_mem_monitor_t;

void* lv_malloc(size_t size);
void* lv_zalloc(size_t size);
void* lv_realloc(void* data, size_t new_size);
void lv_free(void* data);
void lv_mem_monitor(lv_mem_monitor_t* monitor);

// Bound by the integration.
void lv_mem_init(void);
void* lv_malloc_core(size_t size);
void* lv_realloc_core(void* p, size_t new_size);
void lv_free_core(void* p);

#ifdef __cplusplus
}
#endif
