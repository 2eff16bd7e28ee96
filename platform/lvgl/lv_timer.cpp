// A singly linked list of timers. A timer deleted from its own callback (or another's) is taken
// out at once; the handler walks the list again from the start after each callback.

#include "platform/lvgl/lv_timer.h"

#include "platform/lvgl/lv_mem.h"
#include "platform/lvgl/lv_os.h"
#include "platform/lvgl/lv_tick.h"

struct _lv_timer_t {
    lv_timer_t* next;
    lv_timer_cb_t timer_cb;
    void* user_data;
    uint32_t period;
    // Tick of the last run, or of the creation before the first one; the period counts from here.
    uint32_t last_run;
    int32_t repeat_count;  // -1: for ever
    bool paused;
};

namespace {

lv_timer_t* timers;
uint32_t next_due;
// Cleared by changes that can make a timer due sooner, so that the periodic handler does not sleep
// through them. Pausing or deleting leaves it set, which at worst costs one early walk.
bool next_due_known;

// Compares addresses without reading through the pointer, so it can be asked about a timer that
// has been freed.
bool listed(const lv_timer_t* timer) {
    for(const lv_timer_t* t = timers; t; t = t->next) {
        if(t == timer) return true;
    }
    return false;
}

uint32_t time_left(const lv_timer_t* timer, uint32_t now) {
    // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 is 32, which
    // leaves 18 of a period of 50.
    uint32_t elapsed = now - timer->last_run;
    return elapsed >= timer->period ? 0 : timer->period - elapsed;
}

}  // namespace

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_cb, uint32_t period, void* user_data) {
    lv_timer_t* timer = (lv_timer_t*)lv_malloc(sizeof(lv_timer_t));
    timer->timer_cb = timer_cb;
    timer->period = period;
    timer->user_data = user_data;
    timer->repeat_count = -1;
    timer->last_run = lv_tick_get();
    timer->next = timers;
    timers = timer;
    next_due_known = false;
    return timer;
}

void lv_timer_delete(lv_timer_t* timer) {
    // Walks the links rather than the timers, so the head needs no special case. A timer that is
    // not in the list is left alone.
    for(lv_timer_t** link = &timers; *link; link = &(*link)->next) {
        if(*link == timer) {
            *link = timer->next;
            lv_free(timer);
            return;
        }
    }
}

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
    next_due_known = false;
}

void lv_timer_ready(lv_timer_t* timer) {
    // Puts the last run one tick more than a period back, so the time left comes out as 0.
    timer->last_run = lv_tick_get() - timer->period - 1;
    next_due_known = false;
}

void lv_timer_pause(lv_timer_t* timer) { timer->paused = true; }

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = false;
    next_due_known = false;
}

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) { timer->repeat_count = repeat_count; }
void* lv_timer_get_user_data(lv_timer_t* timer) { return timer->user_data; }

uint32_t lv_timer_handler(void) {
    lv_lock();
    uint32_t now = lv_tick_get();
    bool ran;
    do {
        ran = false;
        for(lv_timer_t* timer = timers; timer; timer = timer->next) {
            if(timer->paused || time_left(timer, now) > 0) continue;
            // The time and the count are written before the callback, since the timer may be freed
            // afterwards. With a period above zero the new time also makes the next walk pass over
            // this timer, unless something makes it due again.
            timer->last_run = now;
            // A count of 1 drops to 0 here, so the timer is deleted after this run; -1 is left
            // alone and never gets there.
            if(timer->repeat_count > 0) timer->repeat_count--;
            if(timer->timer_cb) timer->timer_cb(timer);
            // The callback may have deleted its own timer.
            if(listed(timer) && timer->repeat_count == 0) lv_timer_delete(timer);
            ran = true;
            break;  // the callback may have changed the list: walk it again
        }
    } while(ran);

    // The callbacks took time, so the wait is measured from a fresh tick.
    now = lv_tick_get();
    uint32_t next = UINT32_MAX;
    for(lv_timer_t* timer = timers; timer; timer = timer->next) {
        if(timer->paused) continue;
        uint32_t left = time_left(timer, now);
        if(left < next) next = left;
    }
    next_due = now + next;
    // UINT32_MAX means that no timer is running, and next_due then holds nothing usable.
    next_due_known = next != UINT32_MAX;
    lv_unlock();
    return next;
}

void lv_timer_periodic_handler(void) {
    // The signed difference keeps the order across a tick wrap: a tick of 0xFFFFFFFB against a due
    // time of 5 gives -10, not due yet.
    if(next_due_known && (int32_t)(lv_tick_get() - next_due) < 0) return;
    lv_timer_handler();
}
