#pragma once

// The loop's records and the operations its parts share. Only the event loop's own files and
// tests include this.

#include <stdbool.h>
#include <stdint.h>

#include "lib/mavo/core/event_loop.h"
#include "lib/mavo/core/event_loop_list.h"
#include "lib/mavo/core/event_loop_timer.h"
#include "lib/mavo/core/event_loop_tree.h"
#include "lib/mavo/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bits other threads and interrupts OR into the owner's notification slot.
typedef enum {
    MavoEventLoopFlagEvent = 0x01,
    MavoEventLoopFlagStop = 0x02,
    MavoEventLoopFlagTimer = 0x04,
    MavoEventLoopFlagPending = 0x08,
    MavoEventLoopFlagCustom = 0x10,
    MavoEventLoopFlagAll = 0x1F,
} MavoEventLoopFlag;

// Slot 0 serves the kernel's stream buffers, slot 1 thread flags.
#define MAVO_EVENT_LOOP_NOTIFY_SLOT 2u

typedef enum {
    MavoEventLoopStateStopped = 0,
    MavoEventLoopStateRunning = 1,
} MavoEventLoopState;

typedef enum {
    MavoEventLoopProcessStatusComplete = 0,
    MavoEventLoopProcessStatusIncomplete = 1,
    MavoEventLoopProcessStatusFreeLater = 2,
} MavoEventLoopProcessStatus;

typedef enum {
    MavoEventLoopTimerRequestNone = 0,
    MavoEventLoopTimerRequestStart = 1,
    MavoEventLoopTimerRequestStop = 2,
    MavoEventLoopTimerRequestFree = 3,
} MavoEventLoopTimerRequest;

// Notified subscription items, oldest first; an item is on it at most once.
typedef MavoEventLoopList WaitingList;
// Running timers, soonest expiry first.
typedef MavoEventLoopList TimerList;
// Timers with a request not applied yet, oldest first.
typedef MavoEventLoopList TimerQueue;
// Callbacks pended to the loop's thread, oldest first.
typedef MavoEventLoopList PendingQueue;

struct MavoEventLoopItem {
    // None once the item is to be freed after its running callback returns.
    MavoEventLoop* owner;
    MavoEventLoopEvent event;
    MavoEventLoopObject* object;
    const MavoEventLoopContract* contract;
    MavoEventLoopEventCallback callback;
    void* callback_context;
    MavoEventLoopListNode waiting_list;
};

typedef struct {
    MavoEventLoopPendingCallback callback;
    void* context;
    MavoEventLoopListNode pending_queue;
} MavoEventLoopPendingQueueItem;

typedef struct {
    uint32_t interval;
    uint32_t prev_time;
    MavoEventLoopTickCallback callback;
    void* callback_context;
} MavoEventLoopTick;

typedef struct {
    uint32_t events;
    MavoEventLoopCustomCallback callback;
    void* context;
} MavoEventLoopCustom;

struct MavoEventLoopTimer {
    MavoEventLoop* owner;
    MavoEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    MavoEventLoopListNode timer_list;
    MavoEventLoopListNode timer_queue;
    uint8_t request;
    bool active;
    bool periodic;
};

struct MavoEventLoop {
    MavoThreadId thread_id;
    volatile MavoEventLoopState state;
    MavoEventLoopItem* volatile current_item;
    MavoEventLoopTree tree;
    WaitingList waiting_list;
    TimerList timer_list;
    TimerQueue timer_queue;
    PendingQueue pending_queue;
    MavoEventLoopTick tick;
    MavoEventLoopCustom custom;
};

// Raises flags in the owner's notification slot, from a thread or an interrupt.
void mavo_event_loop_notify(MavoEventLoop* loop, uint32_t flags);

// Crashes unless the loop is set and the calling thread owns it.
void mavo_event_loop_check_owner(const MavoEventLoop* loop);

// Subscriptions (event_loop_item.cpp).
void mavo_event_loop_process_waiting_list(MavoEventLoop* loop);

// Ticks left of a period of `interval` that began at `start`; 0 once it has run out. Wraps
// around like the tick counter.
static inline uint32_t mavo_event_loop_remaining_time(uint32_t start, uint32_t interval, uint32_t now) {
    uint32_t elapsed = now - start;
    return elapsed < interval ? interval - elapsed : 0;
}

// Timers (event_loop_timer.cpp).
uint32_t mavo_event_loop_get_timer_wait_time(MavoEventLoop* loop);
void mavo_event_loop_process_timer_queue(MavoEventLoop* loop);
bool mavo_event_loop_process_expired_timers(MavoEventLoop* loop);

// Tick (event_loop_tick.cpp).
void mavo_event_loop_init_tick(MavoEventLoop* loop);
uint32_t mavo_event_loop_get_tick_wait_time(MavoEventLoop* loop);
void mavo_event_loop_process_tick(MavoEventLoop* loop);

#ifdef __cplusplus
}
#endif
