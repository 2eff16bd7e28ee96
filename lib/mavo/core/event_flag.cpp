/*
 * Wraps a kernel event group so that threads can block on its bits and an event loop can watch it.
 * Setting bits signals the link's In side, while clearing them or completing a wait signals Out.
 * Set and clear change the bits and signal the link inside one critical section, and pick the
 * kernel's interrupt variant when called from a handler. The contract at the end lets the loop
 * find the link and re-read the level.
 */
#include "lib/mavo/core/event_flag.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "platform/cpu/cpu.h"
#include "platform/kernel/rtos.h"

struct MavoEventFlag {
    RtosEventGroup container;
    MavoEventLoopLink event_loop_link;
};

static bool event_flag_in_isr(void) {
    return cpu_get_ipsr() != CPU_EXCEPTION_THREAD;
}

// Flag values and error codes share one uint32_t, so results are tested for the error bit before
// their flag bits are used.
static bool event_flag_is_error(uint32_t value) {
    return (value & MavoFlagError) != 0;
}

MavoEventFlag* mavo_event_flag_alloc(void) {
    mavo_check(!event_flag_in_isr());
    MavoEventFlag* flag = (MavoEventFlag*)malloc(sizeof(MavoEventFlag));
    rtos_event_group_create_static(&flag->container);
    return flag;
}

void mavo_event_flag_free(MavoEventFlag* flag) {
    mavo_check(!event_flag_in_isr());
    mavo_check(flag);
    // Both directions must be unsubscribed first: a remaining item would keep a pointer to this
    // object, and its later unsubscribe would write into the freed link.
    mavo_check(flag->event_loop_link.item_in == NULL);
    mavo_check(flag->event_loop_link.item_out == NULL);
    rtos_event_group_delete(&flag->container);
    free(flag);
}

uint32_t mavo_event_flag_set(MavoEventFlag* flag, uint32_t flags) {
    mavo_check(flag);
    mavo_check((flags & ~MAVO_EVENT_FLAG_MASK) == 0);
    uint32_t result;
    MAVO_CRITICAL_ENTER();
    if(event_flag_in_isr()) {
        int woken = 0;
        // The interrupt variant reports only success or failure, so the requested flags stand in
        // for the resulting bits.
        result = rtos_event_group_set_bits_from_isr(&flag->container, flags, &woken) ? flags
                                                                                     : (uint32_t)MavoFlagErrorResource;
        rtos_yield_from_isr(woken);
    } else {
        result = rtos_event_group_set_bits(&flag->container, flags);
    }
    // The link is signalled only if the result still holds one of the requested bits.
    if(!event_flag_is_error(result) && (result & flags)) {
        mavo_event_loop_link_notify(&flag->event_loop_link, MavoEventLoopEventIn);
    }
    MAVO_CRITICAL_EXIT();
    return result;
}

uint32_t mavo_event_flag_clear(MavoEventFlag* flag, uint32_t flags) {
    mavo_check(flag);
    mavo_check((flags & ~MAVO_EVENT_FLAG_MASK) == 0);
    uint32_t result;
    MAVO_CRITICAL_ENTER();
    if(event_flag_in_isr()) {
        // The bits are read before clearing so that the handler path returns the earlier value.
        // Out is then signalled only if a requested bit was really set: clearing 0x2 while the
        // value is 0x1 signals nothing.
        result = rtos_event_group_get_bits(&flag->container);
        if(!rtos_event_group_clear_bits_from_isr(&flag->container, flags)) result = MavoFlagErrorResource;
    } else {
        result = rtos_event_group_clear_bits(&flag->container, flags);
    }
    if(!event_flag_is_error(result) && (result & flags)) {
        mavo_event_loop_link_notify(&flag->event_loop_link, MavoEventLoopEventOut);
    }
    MAVO_CRITICAL_EXIT();
    return result;
}

uint32_t mavo_event_flag_get(MavoEventFlag* flag) {
    mavo_check(flag);
    return rtos_event_group_get_bits(&flag->container);
}

uint32_t mavo_event_flag_wait(MavoEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    mavo_check(!event_flag_in_isr());
    mavo_check(flag);
    mavo_check((flags & ~MAVO_EVENT_FLAG_MASK) == 0);
    bool wait_all = (options & MavoFlagWaitAll) != 0;
    bool clear = (options & MavoFlagNoClear) == 0;
    // No critical section here, because the call may block.
    uint32_t result = rtos_event_group_wait_bits(&flag->container, flags, clear, wait_all, timeout);
    // The returned bits decide the outcome. With flags 0x3 and a result of 0x1, waiting for any
    // succeeds, while waiting for all fails: as a timeout, or as a resource error if the timeout
    // was 0.
    bool satisfied = wait_all ? (result & flags) == flags : (result & flags) != 0;
    if(!satisfied) return timeout ? MavoFlagErrorTimeout : MavoFlagErrorResource;
    mavo_event_loop_link_notify(&flag->event_loop_link, MavoEventLoopEventOut);
    return result;
}

static MavoEventLoopLink* event_flag_event_loop_get_link(MavoEventLoopObject* object) {
    mavo_assert(object);
    return &((MavoEventFlag*)object)->event_loop_link;
}

static bool event_flag_event_loop_get_level(MavoEventLoopObject* object, MavoEventLoopEvent event) {
    mavo_assert(object);
    uint32_t bits = mavo_event_flag_get((MavoEventFlag*)object);
    // Compared by equality, so callers must strip the Edge and Once flags first, as the event loop
    // does.
    if(event == MavoEventLoopEventIn) return bits != 0;
    if(event == MavoEventLoopEventOut) return bits != MAVO_EVENT_FLAG_MASK;
    mavo_crash();
}

const MavoEventLoopContract mavo_event_flag_event_loop_contract = {
    .get_link = event_flag_event_loop_get_link,
    .get_level = event_flag_event_loop_get_level,
};
