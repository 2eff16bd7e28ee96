/*
 * Wraps a normal or recursive kernel mutex together with an event loop link. Acquire and release
 * look up the kind in the kernel object itself, call the matching kernel function and then notify
 * the link. Neither works from an interrupt, but the owner can be read there, and the event loop
 * level is derived from that owner.
 */
#include "lib/mavo/core/mutex.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "platform/cpu/cpu.h"
#include "platform/kernel/rtos.h"

struct MavoMutex {
    RtosQueue container;
    MavoEventLoopLink event_loop_link;
};

// Looks only at the active exception number, so a thread that has masked interrupts still counts
// as a thread here.
static bool mutex_in_isr(void) {
    return cpu_get_ipsr() != CPU_EXCEPTION_THREAD;
}

static bool mutex_is_recursive(MavoMutex* mutex) {
    return rtos_queue_type(&mutex->container) == RtosQueueTypeRecursiveMutex;
}

MavoMutex* mavo_mutex_alloc(MavoMutexType type) {
    mavo_check(!mutex_in_isr());
    MavoMutex* mutex = (MavoMutex*)malloc(sizeof(MavoMutex));
    if(type == MavoMutexTypeNormal) {
        rtos_mutex_create_static(&mutex->container);
    } else if(type == MavoMutexTypeRecursive) {
        rtos_mutex_recursive_create_static(&mutex->container);
    } else {
        mavo_crash();
    }
    return mutex;
}

// Both link directions must be detached first, because the link is freed with the mutex.
void mavo_mutex_free(MavoMutex* mutex) {
    mavo_check(!mutex_in_isr());
    mavo_check(mutex);
    mavo_check(mutex->event_loop_link.item_in == NULL);
    mavo_check(mutex->event_loop_link.item_out == NULL);
    rtos_queue_delete(&mutex->container);
    free(mutex);
}

MavoStatus mavo_mutex_acquire(MavoMutex* mutex, uint32_t timeout) {
    mavo_check(mutex);
    if(mutex_in_isr()) return MavoStatusErrorISR;
    // The two kinds need different kernel calls, as only the recursive one counts nested takes by
    // its owner.
    int taken = mutex_is_recursive(mutex) ? rtos_mutex_take_recursive(&mutex->container, timeout)
                                          : rtos_semaphore_take(&mutex->container, timeout);
    if(!taken) return timeout ? MavoStatusErrorTimeout : MavoStatusErrorResource;
    mavo_event_loop_link_notify(&mutex->event_loop_link, MavoEventLoopEventOut);
    return MavoStatusOk;
}

MavoStatus mavo_mutex_release(MavoMutex* mutex) {
    mavo_check(mutex);
    if(mutex_in_isr()) return MavoStatusErrorISR;
    int given = mutex_is_recursive(mutex) ? rtos_mutex_give_recursive(&mutex->container)
                                          : rtos_semaphore_give(&mutex->container);
    if(!given) return MavoStatusErrorResource;
    // Sent after each successful give, including an inner one of a recursive mutex that its owner
    // still holds; the level check tells whether it is really free.
    mavo_event_loop_link_notify(&mutex->event_loop_link, MavoEventLoopEventIn);
    return MavoStatusOk;
}

MavoThreadId mavo_mutex_get_owner(MavoMutex* mutex) {
    mavo_check(mutex);
    return mutex_in_isr() ? rtos_mutex_holder_from_isr(&mutex->container) : rtos_mutex_holder(&mutex->container);
}

static MavoEventLoopLink* mutex_event_loop_get_link(MavoEventLoopObject* object) {
    mavo_assert(object);
    return &((MavoMutex*)object)->event_loop_link;
}

// Exactly one of the two levels holds at a time, decided by whether there is an owner.
static bool mutex_event_loop_get_level(MavoEventLoopObject* object, MavoEventLoopEvent event) {
    mavo_assert(object);
    bool held = mavo_mutex_get_owner((MavoMutex*)object) != NULL;
    if(event == MavoEventLoopEventIn) return !held;
    if(event == MavoEventLoopEventOut) return held;
    mavo_crash();
}

const MavoEventLoopContract mavo_mutex_event_loop_contract = {
    .get_link = mutex_event_loop_get_link,
    .get_level = mutex_event_loop_get_level,
};
