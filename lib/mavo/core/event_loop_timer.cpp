/*
 * Keeps the loop's timers on a list sorted by remaining time and changes them through a queue of
 * requests. Start, restart, stop and free only record a request on the timer, queue it and notify
 * the loop; processing the queue then applies each request and moves the timer on or off the
 * sorted list. The front of that list gives the wait time and is the one candidate for expiry.
 * Between these steps a timer is active exactly while it sits on the sorted list.
 */
#include "lib/mavo/core/event_loop_i.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"

static MavoEventLoopTimer* timer_of_list_node(MavoEventLoopListNode* node) {
    return MAVO_EVENT_LOOP_LIST_ENTRY(node, MavoEventLoopTimer, timer_list);
}

static MavoEventLoopTimer* timer_of_queue_node(MavoEventLoopListNode* node) {
    return MAVO_EVENT_LOOP_LIST_ENTRY(node, MavoEventLoopTimer, timer_queue);
}

static void mavo_event_loop_timer_check_owner(const MavoEventLoopTimer* timer) {
    mavo_check(timer);
    mavo_event_loop_check_owner(timer->owner);
}

static uint32_t mavo_event_loop_timer_remaining(const MavoEventLoopTimer* timer, uint32_t now) {
    return mavo_event_loop_remaining_time(timer->start_time, timer->interval, now);
}

MavoEventLoopTimer* mavo_event_loop_timer_alloc(MavoEventLoop* loop, MavoEventLoopTimerCallback callback,
                                                MavoEventLoopTimerType type, void* context) {
    mavo_event_loop_check_owner(loop);
    mavo_check(callback);
    mavo_check(type == MavoEventLoopTimerTypeOnce || type == MavoEventLoopTimerTypePeriodic);
    // The zero fill leaves the timer inactive, with no request and on neither list, so it does
    // nothing until a start is applied.
    MavoEventLoopTimer* timer = (MavoEventLoopTimer*)calloc(1, sizeof(MavoEventLoopTimer));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == MavoEventLoopTimerTypePeriodic;
    return timer;
}

// A newer request replaces a pending one; nothing may follow a free.
static void mavo_event_loop_timer_enqueue_request(MavoEventLoopTimer* timer, MavoEventLoopTimerRequest request) {
    MavoEventLoop* loop = timer->owner;
    // The timer has a single queue node, so a pending request must leave the queue before the new
    // one is pushed. A start followed by a stop before the loop runs leaves just the stop, at the
    // back of the queue.
    if(timer->request != MavoEventLoopTimerRequestNone) {
        mavo_check(timer->request != MavoEventLoopTimerRequestFree);
        mavo_event_loop_list_unlink(&timer->timer_queue);
    }
    timer->request = request;
    mavo_event_loop_list_push_back(&loop->timer_queue, &timer->timer_queue);
    mavo_event_loop_notify(loop, MavoEventLoopFlagTimer);
}

static void mavo_event_loop_timer_request_start(MavoEventLoopTimer* timer, uint32_t interval) {
    mavo_check(timer->request != MavoEventLoopTimerRequestFree);
    // The period advance divides by the interval.
    mavo_check(!timer->periodic || interval > 0);
    // Held apart from the interval in force, because a running timer's place on the sorted list
    // was computed from that one and must stay valid until the request is applied.
    timer->next_interval = interval;
    mavo_event_loop_timer_enqueue_request(timer, MavoEventLoopTimerRequestStart);
}

void mavo_event_loop_timer_start(MavoEventLoopTimer* timer, uint32_t interval) {
    mavo_event_loop_timer_check_owner(timer);
    mavo_event_loop_timer_request_start(timer, interval);
}

void mavo_event_loop_timer_restart(MavoEventLoopTimer* timer) {
    mavo_event_loop_timer_check_owner(timer);
    // This reads the interval in force, so a restart right after a still pending start replaces
    // that start and its new interval. Before a first start has been applied the interval is 0,
    // which the check refuses for a periodic timer.
    mavo_event_loop_timer_request_start(timer, timer->interval);
}

void mavo_event_loop_timer_stop(MavoEventLoopTimer* timer) {
    mavo_event_loop_timer_check_owner(timer);
    mavo_event_loop_timer_enqueue_request(timer, MavoEventLoopTimerRequestStop);
}

void mavo_event_loop_timer_free(MavoEventLoopTimer* timer) {
    mavo_event_loop_timer_check_owner(timer);
    mavo_event_loop_timer_enqueue_request(timer, MavoEventLoopTimerRequestFree);
}

uint32_t mavo_event_loop_timer_get_interval(const MavoEventLoopTimer* timer) {
    mavo_event_loop_timer_check_owner(timer);
    return timer->interval;
}

uint32_t mavo_event_loop_timer_get_remaining_time(const MavoEventLoopTimer* timer) {
    mavo_event_loop_timer_check_owner(timer);
    return timer->active ? mavo_event_loop_timer_remaining(timer, mavo_get_tick()) : 0;
}

bool mavo_event_loop_timer_is_running(const MavoEventLoopTimer* timer) {
    mavo_event_loop_timer_check_owner(timer);
    return timer->active;
}

// Inserts after the last timer due no later, so equal timers fire in the order they were scheduled.
static void mavo_event_loop_schedule_timer(MavoEventLoop* loop, MavoEventLoopTimer* timer) {
    // Read once, so that all comparisons in the walk use the same moment. With timers at 10, 30
    // and 40 remaining, a new one at 30 passes the 40 and lands behind the existing 30.
    uint32_t now = mavo_get_tick();
    uint32_t remaining = mavo_event_loop_timer_remaining(timer, now);
    MAVO_CRITICAL_ENTER();
    MavoEventLoopListNode* node = mavo_event_loop_list_last(&loop->timer_list);
    while(node && mavo_event_loop_timer_remaining(timer_of_list_node(node), now) > remaining) {
        node = mavo_event_loop_list_previous(&loop->timer_list, node);
    }
    // No node left means that the new timer is due before all others; inserting after the sentinel
    // puts it at the front.
    mavo_event_loop_list_insert_after(node ? node : &loop->timer_list.sentinel, &timer->timer_list);
    MAVO_CRITICAL_EXIT();
}

static void mavo_event_loop_timer_apply_start(MavoEventLoop* loop, MavoEventLoopTimer* timer) {
    timer->active = true;
    timer->interval = timer->next_interval;
    timer->start_time = mavo_get_tick();
    timer->request = MavoEventLoopTimerRequestNone;
    mavo_event_loop_schedule_timer(loop, timer);
}

static void mavo_event_loop_timer_apply_stop(MavoEventLoop* loop, MavoEventLoopTimer* timer) {
    (void)loop;
    // The sorted list needs no work here, since queue processing has already unlinked an active
    // timer.
    timer->active = false;
    timer->request = MavoEventLoopTimerRequestNone;
}

static void mavo_event_loop_timer_apply_free(MavoEventLoop* loop, MavoEventLoopTimer* timer) {
    (void)loop;
    // By now the timer is off both the request queue and the sorted list, so neither keeps a
    // pointer to the released memory.
    free(timer);
}

// Indexed by MavoEventLoopTimerRequest; None is never queued.
static void (*const mavo_event_loop_timer_apply[])(MavoEventLoop* loop, MavoEventLoopTimer* timer) = {
    NULL,
    mavo_event_loop_timer_apply_start,
    mavo_event_loop_timer_apply_stop,
    mavo_event_loop_timer_apply_free,
};

void mavo_event_loop_process_timer_queue(MavoEventLoop* loop) {
    for(MavoEventLoopListNode* node; (node = mavo_event_loop_list_pop_front(&loop->timer_queue));) {
        MavoEventLoopTimer* timer = timer_of_queue_node(node);
        // Done for each kind of request and before it is applied, while active still tells whether
        // the node is linked. A start on a running timer therefore inserts it afresh instead of
        // linking it twice.
        if(timer->active) mavo_event_loop_list_unlink(&timer->timer_list);
        mavo_check(timer->request < MAVO_ARRAY_SIZE(mavo_event_loop_timer_apply));
        mavo_check(mavo_event_loop_timer_apply[timer->request]);
        mavo_event_loop_timer_apply[timer->request](loop, timer);
    }
}

uint32_t mavo_event_loop_get_timer_wait_time(MavoEventLoop* loop) {
    MavoEventLoopListNode* first = mavo_event_loop_list_first(&loop->timer_list);
    if(!first) return MavoWaitForever;
    return mavo_event_loop_timer_remaining(timer_of_list_node(first), mavo_get_tick());
}

// Fires at most one timer per call and returns whether it did. As the list is sorted, a front
// timer that is not yet due means that no other one is.
bool mavo_event_loop_process_expired_timers(MavoEventLoop* loop) {
    MavoEventLoopListNode* first = mavo_event_loop_list_first(&loop->timer_list);
    if(!first) return false;
    MavoEventLoopTimer* timer = timer_of_list_node(first);
    uint32_t now = mavo_get_tick();
    if(now - timer->start_time < timer->interval) return false;

    mavo_event_loop_list_unlink(&timer->timer_list);
    // For example, with interval 100, start 1000 and now 1350, three whole periods have passed, so
    // start becomes 1300 and the next expiry falls at 1400 after a single callback.
    if(timer->periodic) {
        // To the last period boundary not after now: missed periods are skipped, not made up.
        timer->start_time += timer->interval * ((now - timer->start_time) / timer->interval);
        mavo_event_loop_schedule_timer(loop, timer);
    } else {
        timer->active = false;
    }
    // Rescheduled first, so the callback may stop, restart or free its own timer.
    timer->callback(timer->context);
    return true;
}
