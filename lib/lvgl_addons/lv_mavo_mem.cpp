// The toolkit's memory is the system heap.

#include <stdlib.h>

#include "platform/lvgl/lv_mem.h"

void lv_mem_init(void) {}
void* lv_malloc_core(size_t size) { return malloc(size); }
void* lv_realloc_core(void* p, size_t new_size) { return realloc(p, new_size); }
void lv_free_core(void* p) { free(p); }
