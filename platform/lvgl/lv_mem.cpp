// Allocation with a small header that keeps each block's size, so the toolkit can say how much
// of the heap it holds.

#include "platform/lvgl/lv_mem.h"

#include <string.h>

namespace {

// Puts a size header in front of each block and hands out the address just after it, so resizing
// and freeing step back one header to find the size. Counters shared by all calls follow the
// requested bytes, without the headers. The alignment makes the header's size a multiple of 8, so
// the data keeps the core block's 8-byte alignment.
struct alignas(8) Header {
    size_t size;
};

lv_mem_monitor_t monitor_state;

void account(size_t added, size_t removed) {
    monitor_state.used += added;
    monitor_state.used -= removed;
    // The peak is taken after both changes, so a resize never counts the old and new sizes
    // together.
    if(monitor_state.used > monitor_state.max_used) monitor_state.max_used = monitor_state.used;
}

}  // namespace

void* lv_malloc(size_t size) {
    Header* header = (Header*)lv_malloc_core(sizeof(Header) + size);
    if(!header) return nullptr;
    memset(header + 1, 0, size);
    header->size = size;
    monitor_state.used_cnt++;
    account(size, 0);
    return header + 1;
}

void* lv_zalloc(size_t size) { return lv_malloc(size); }

void* lv_realloc(void* data, size_t new_size) {
    if(!data) return lv_malloc(new_size);
    Header* header = (Header*)data - 1;
    size_t old_size = header->size;
    header = (Header*)lv_realloc_core(header, sizeof(Header) + new_size);
    if(!header) return nullptr;
    // Only the grown tail is cleared; the kept bytes stay.
    if(new_size > old_size) memset((uint8_t*)(header + 1) + old_size, 0, new_size - old_size);
    header->size = new_size;
    account(new_size, old_size);
    return header + 1;
}

void lv_free(void* data) {
    if(!data) return;
    Header* header = (Header*)data - 1;
    account(0, header->size);
    monitor_state.used_cnt--;
    lv_free_core(header);
}

void lv_mem_monitor(lv_mem_monitor_t* monitor) { *monitor = monitor_state; }
