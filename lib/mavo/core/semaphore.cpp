/*
 * Wraps a binary or counting kernel semaphore together with an event loop link. Acquire and
 * release choose the thread or interrupt kernel call by context, and each success notifies the
 * link: Out after a token is taken, In after one is returned. The contract at the end reports
 * levels from the current count and the remaining space.
 */
#include "lib/mavo/core/semaphore.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "platform/cpu/cpu.h"
#include "platform/kernel/rtos.h"

struct MavoSemaphore {
    RtosQueue container;
    MavoEventLoopLink event_loop_link;
};

// Masked interrupts alone do not count: such a thread still takes the thread path in acquire and
// release.
static bool semaphore_in_isr(void) {
    return cpu_get_ipsr() != CPU_EXCEPTION_THREAD;
}

MavoSemaphore* mavo_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    mavo_check(!semaphore_in_isr());
    mavo_check(max_count != 0 && initial_count <= max_count);
    MavoSemaphore* semaphore = (MavoSemaphore*)malloc(sizeof(MavoSemaphore));
    if(max_count == 1) {
        rtos_semaphore_binary_create_static(&semaphore->container);
        // A binary semaphore is created empty, so an initial count of 1 has to be given
        // afterwards.
        if(initial_count) mavo_check(rtos_semaphore_give(&semaphore->container));
    } else {
        rtos_semaphore_counting_create_static(max_count, initial_count, &semaphore->container);
    }
    return semaphore;
}

// No event loop may still be linked, as the link lives in the memory released here.
void mavo_semaphore_free(MavoSemaphore* semaphore) {
    mavo_check(!semaphore_in_isr());
    mavo_check(semaphore);
    mavo_check(semaphore->event_loop_link.item_in == NULL);
    mavo_check(semaphore->event_loop_link.item_out == NULL);
    rtos_queue_delete(&semaphore->container);
    free(semaphore);
}

MavoStatus mavo_semaphore_acquire(MavoSemaphore* semaphore, uint32_t timeout) {
    mavo_check(semaphore);
    if(semaphore_in_isr()) {
        // An interrupt can only try once, so a nonzero timeout is an error rather than a shorter
        // wait.
        if(timeout != 0) return MavoStatusErrorParameter;
        int woken = 0;
        if(!rtos_semaphore_take_from_isr(&semaphore->container, &woken)) return MavoStatusErrorResource;
        rtos_yield_from_isr(woken);
    } else if(!rtos_semaphore_take(&semaphore->container, timeout)) {
        return timeout ? MavoStatusErrorTimeout : MavoStatusErrorResource;
    }
    mavo_event_loop_link_notify(&semaphore->event_loop_link, MavoEventLoopEventOut);
    return MavoStatusOk;
}

MavoStatus mavo_semaphore_release(MavoSemaphore* semaphore) {
    mavo_check(semaphore);
    if(semaphore_in_isr()) {
        int woken = 0;
        if(!rtos_semaphore_give_from_isr(&semaphore->container, &woken)) return MavoStatusErrorResource;
        rtos_yield_from_isr(woken);
    } else if(!rtos_semaphore_give(&semaphore->container)) {
        // The give fails when the count is already at its maximum; nothing is notified then.
        return MavoStatusErrorResource;
    }
    mavo_event_loop_link_notify(&semaphore->event_loop_link, MavoEventLoopEventIn);
    return MavoStatusOk;
}

uint32_t mavo_semaphore_get_count(MavoSemaphore* semaphore) {
    mavo_check(semaphore);
    return rtos_semaphore_count(&semaphore->container);
}

uint32_t mavo_semaphore_get_space(MavoSemaphore* semaphore) {
    mavo_check(semaphore);
    if(!mavo_kernel_is_irq_or_masked()) return rtos_queue_spaces_available(&semaphore->container);
    // The mask keeps the count steady during the subtraction: a maximum of 5 with 2 available
    // leaves 3.
    uint32_t mask = rtos_irq_mask_set();
    uint32_t space = rtos_queue_length(&semaphore->container) - rtos_semaphore_count(&semaphore->container);
    rtos_irq_mask_clear(mask);
    return space;
}

static MavoEventLoopLink* semaphore_event_loop_get_link(MavoEventLoopObject* object) {
    mavo_assert(object);
    return &((MavoSemaphore*)object)->event_loop_link;
}

// In and Out can both hold, as with a count of 2 out of 5; an event other than these two crashes.
static bool semaphore_event_loop_get_level(MavoEventLoopObject* object, MavoEventLoopEvent event) {
    mavo_assert(object);
    MavoSemaphore* semaphore = (MavoSemaphore*)object;
    if(event == MavoEventLoopEventIn) return mavo_semaphore_get_count(semaphore) > 0;
    if(event == MavoEventLoopEventOut) return mavo_semaphore_get_space(semaphore) > 0;
    mavo_crash();
}

const MavoEventLoopContract mavo_semaphore_event_loop_contract = {
    .get_link = semaphore_event_loop_get_link,
    .get_level = semaphore_event_loop_get_level,
};
