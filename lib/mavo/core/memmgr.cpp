// The C library's allocation functions, C++ allocation and the pool, all on the one heap.

#include "lib/mavo/core/memmgr.h"

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/memmgr_heap.h"
#include "platform/kernel/rtos.h"
#include "targets/main_board/mavo_hal/mavo_hal_memory.h"

extern "C" {

void* malloc(size_t size) {
    return pvPortMalloc(size);
}

void free(void* pointer) {
    vPortFree(pointer);
}

// Always moves to a new block, even when shrinking, so old and new exist together during the copy
// and earlier pointers into the old block become invalid. Size 0 frees and returns NULL; a NULL
// pointer makes it a plain allocation.
void* realloc(void* pointer, size_t size) {
    if(size == 0) {
        vPortFree(pointer);
        return NULL;
    }
    void* fresh = pvPortMalloc(size);
    if(pointer) {
        size_t old_size = memmgr_heap_get_payload_size(pointer);
        // Copies the smaller of the two sizes: shrinking from 64 to 16 bytes copies 16.
        memcpy(fresh, pointer, old_size < size ? old_size : size);
        vPortFree(pointer);
    }
    return fresh;
}

void* calloc(size_t count, size_t size) {
    uint32_t total;
    // The product is taken in 32 bits, so 0x10000 * 0x10000 overflows and crashes here. The range
    // tests catch operands that the casts would have cut.
    if(__builtin_mul_overflow((uint32_t)count, (uint32_t)size, &total) || count > UINT32_MAX ||
       size > UINT32_MAX) {
        mavo_crash("out of memory");
    }
    // No clearing is needed, as the heap hands out zero-filled memory.
    return pvPortMalloc(total);
}

char* strdup(const char* text) {
    // The C library declares the argument never NULL; read it back so the check stays.
    const char* volatile checked = text;
    mavo_check(checked);
    size_t size = strlen(text) + 1;
    char* copy = (char*)pvPortMalloc(size);
    memcpy(copy, text, size);
    return copy;
}

// The caller can't tell which source served it, so the result must never go to free.
void* memmgr_alloc_from_pool(size_t size) {
    void* memory = mavo_hal_memory_alloc(size);
    return memory ? memory : malloc(size);
}

// The stack is allocated in bytes but reported in words, hence the multiplication by the word
// size.
void rtos_hook_idle_memory(RtosTask** tcb, uint32_t** stack, uint32_t* stack_words) {
    *tcb = (RtosTask*)memmgr_alloc_from_pool(sizeof(RtosTask));
    *stack = (uint32_t*)memmgr_alloc_from_pool(RTOS_IDLE_STACK_WORDS * sizeof(uint32_t));
    *stack_words = RTOS_IDLE_STACK_WORDS;
}

void rtos_hook_timer_memory(RtosTask** tcb, uint32_t** stack, uint32_t* stack_words) {
    *tcb = (RtosTask*)memmgr_alloc_from_pool(sizeof(RtosTask));
    *stack = (uint32_t*)memmgr_alloc_from_pool(RTOS_TIMER_STACK_WORDS * sizeof(uint32_t));
    *stack_words = RTOS_TIMER_STACK_WORDS;
}

}  // extern "C"

void* operator new(size_t size) {
    return pvPortMalloc(size);
}

void* operator new[](size_t size) {
    return pvPortMalloc(size);
}

void operator delete(void* pointer) noexcept {
    vPortFree(pointer);
}

void operator delete[](void* pointer) noexcept {
    vPortFree(pointer);
}

// The sized forms ignore the size, because vPortFree takes only the pointer.
void operator delete(void* pointer, size_t) noexcept {
    vPortFree(pointer);
}

void operator delete[](void* pointer, size_t) noexcept {
    vPortFree(pointer);
}
