/*
 * Checks when the event loop's timers and its periodic tick fire, and in which order relative to
 * each other and to custom events. A test sets up a TimerCase, starts timers, and often raises a
 * custom event whose callback blocks the loop or makes requests from inside it. Callbacks record
 * their name and tick offset through note, which also stops the loop after a chosen number of
 * entries, and the test compares the list once the run returns. Requests made on a timer take
 * effect when the loop applies them, not at the call, and several tests depend on that difference.
 * The last suite checks that wrong use halts the device.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/mavo/core/memmgr_heap.h"
#include "tests/unit/core/event_loop_fixture.h"

namespace {

// One loop with up to three timers; every callback appends "<name>@<ticks since start>".
struct TimerCase {
    MavoEventLoop* loop = nullptr;
    // Setup fills the first two slots. A null slot is unused or already freed, and teardown skips
    // it.
    MavoEventLoopTimer* timers[3] = {};
    uint32_t start = 0;
    std::vector<std::string> fired;
    // Number of recorded entries at which note stops the loop; 0 means that note does not stop it.
    int stop_after = 0;
    // Runs once on the first Custom wake-up; tests use it to block the loop or make requests
    // from inside a callback.
    void (*custom)(TimerCase* self) = nullptr;
};

// Records first and compares afterwards, so the entry that reaches the limit is part of the list.
// Custom callbacks that call note count towards the limit too.
void note(TimerCase* self, const char* name) {
    self->fired.push_back(std::string(name) + "@" + std::to_string(mavo_get_tick() - self->start));
    if(self->stop_after && static_cast<int>(self->fired.size()) == self->stop_after) {
        mavo_event_loop_stop(self->loop);
    }
}

void fire_a(void* context) {
    note(static_cast<TimerCase*>(context), "A");
}

void fire_b(void* context) {
    note(static_cast<TimerCase*>(context), "B");
}

void tick(void* context) {
    note(static_cast<TimerCase*>(context), "K");
}

void on_custom(uint32_t, void* context) {
    auto* self = static_cast<TimerCase*>(context);
    // Setup registers this function for every test, including those that leave custom unset.
    if(self->custom) self->custom(self);
}

// Allocates timers A and B without starting them, so a test that needs one of them need not care
// about the other. Start is read here, and every recorded offset counts from it.
void setup(TimerCase* self, MavoEventLoopTimerType type_a, MavoEventLoopTimerType type_b = MavoEventLoopTimerTypeOnce) {
    self->loop = mavo_event_loop_alloc();
    self->start = mavo_get_tick();
    self->timers[0] = mavo_event_loop_timer_alloc(self->loop, fire_a, type_a, self);
    self->timers[1] = mavo_event_loop_timer_alloc(self->loop, fire_b, type_b, self);
    mavo_event_loop_set_custom_event_callback(self->loop, on_custom, self);
}

// Gives timer `index` another callback; the one from setup goes.
void replace_timer(TimerCase* self, int index, MavoEventLoopTimerCallback callback, MavoEventLoopTimerType type) {
    // Meant for a timer made by setup that has not been started; the new one takes over its slot,
    // so teardown frees it like the others.
    mavo_event_loop_timer_free(self->timers[index]);
    self->timers[index] = mavo_event_loop_timer_alloc(self->loop, callback, type, self);
}

// Timers go before the loop, since freeing a loop with a running timer halts the device. A test
// that frees a timer itself must null the slot, or it would be freed twice.
void teardown(TimerCase* self) {
    for(MavoEventLoopTimer* timer : self->timers) {
        if(timer) mavo_event_loop_timer_free(timer);
    }
    mavo_event_loop_free(self->loop);
}

using Fired = std::vector<std::string>;

}  // namespace

// A and B are both due at tick 10, yet one iteration fires one timer. A goes first because it was
// started first, the event it raises is served in the next iteration, and B comes last, all in the
// same tick.
TEST(EventLoopTimer, EqualTimersFireInStartOrderInSuccessiveIterations) {
    auto result = run_on_thread([] {
        TimerCase self;
        setup(&self, MavoEventLoopTimerTypeOnce);
        // A's callback raises a custom event: it is served in the next iteration, before B fires.
        replace_timer(
            &self, 0,
            [](void* context) {
                auto* self = static_cast<TimerCase*>(context);
                note(self, "A");
                mavo_event_loop_set_custom_event(self->loop, 1);
            },
            MavoEventLoopTimerTypeOnce);
        self.custom = [](TimerCase* self) { note(self, "C"); };
        self.stop_after = 3;
        mavo_event_loop_timer_start(self.timers[0], 10);
        mavo_event_loop_timer_start(self.timers[1], 10);
        mavo_event_loop_run(self.loop);
        EXPECT_EQ(self.fired, (Fired{"A@10", "C@10", "B@10"}));
        teardown(&self);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

TEST(EventLoopTimer, PeriodicTimerSkipsThePeriodsItMissed) {
    auto result = run_on_thread([] {
        TimerCase self;
        setup(&self, MavoEventLoopTimerTypePeriodic);
        // Blocks the loop past the due times 100 and 200. The timer then fires once at 250 to
        // cover both, and next at 300, still on the grid of its first start.
        self.custom = [](TimerCase*) { mavo_delay_tick(250); };
        self.stop_after = 2;
        mavo_event_loop_timer_start(self.timers[0], 100);
        mavo_event_loop_set_custom_event(self.loop, 1);
        mavo_event_loop_run(self.loop);
        EXPECT_EQ(self.fired, (Fired{"A@250", "A@300"}));
        mavo_event_loop_timer_stop(self.timers[0]);
        teardown(&self);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

// Unlike a periodic timer, the tick makes up for each missed period. Blocking for 35 ticks misses
// 10, 20 and 30, which gives three calls at 35; the next ones come at 40 and 50, not 45 and 55.
TEST(EventLoopTimer, TickCatchesUpTickByTickAndKeepsItsPhase) {
    auto result = run_on_thread([] {
        TimerCase self;
        setup(&self, MavoEventLoopTimerTypeOnce);
        self.custom = [](TimerCase*) { mavo_delay_tick(35); };
        self.stop_after = 5;
        mavo_event_loop_tick_set(self.loop, 10, tick, &self);
        mavo_event_loop_set_custom_event(self.loop, 1);
        mavo_event_loop_run(self.loop);
        EXPECT_EQ(self.fired, (Fired{"K@35", "K@35", "K@35", "K@40", "K@50"}));
        teardown(&self);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

TEST(EventLoopTimer, RestartCountsAFullIntervalFromWhenItIsApplied) {
    auto result = run_on_thread([] {
        TimerCase self;
        setup(&self, MavoEventLoopTimerTypeOnce);
        // B at 60 restarts A, then A at 160 starts itself anew with 50.
        replace_timer(
            &self, 1,
            [](void* context) {
                auto* self = static_cast<TimerCase*>(context);
                note(self, "B");
                // A was started with 100 and 60 ticks have passed.
                EXPECT_EQ(mavo_event_loop_timer_get_remaining_time(self->timers[0]), 40u);
                // The restart replaces the pending start and keeps the interval in force.
                mavo_event_loop_timer_start(self->timers[0], 30);
                // Restarting at 60 with the old interval of 100 moves A to 160. Had the start with
                // 30 survived, A would fire at 90.
                mavo_event_loop_timer_restart(self->timers[0]);
            },
            MavoEventLoopTimerTypeOnce);
        replace_timer(
            &self, 0,
            [](void* context) {
                auto* self = static_cast<TimerCase*>(context);
                note(self, "A");
                // B is entry 1 and A at 160 is entry 2, which starts the timer once more. A at 210
                // is entry 3, where the run ends, so it must leave the timer alone.
                if(self->fired.size() > 2) return;
                mavo_event_loop_timer_start(self->timers[0], 50);
                // The new interval is only requested so far, and the getter still reports the one
                // in force. The custom event raised below looks again after this callback, when 50
                // has been applied.
                EXPECT_EQ(mavo_event_loop_timer_get_interval(self->timers[0]), 100u);
                mavo_event_loop_set_custom_event(self->loop, 1);
            },
            MavoEventLoopTimerTypeOnce);
        self.custom = [](TimerCase* self) {
            EXPECT_EQ(mavo_event_loop_timer_get_interval(self->timers[0]), 50u);
            EXPECT_TRUE(mavo_event_loop_timer_is_running(self->timers[0]));
        };
        self.stop_after = 3;
        mavo_event_loop_timer_start(self.timers[0], 100);
        mavo_event_loop_timer_start(self.timers[1], 60);
        mavo_event_loop_run(self.loop);
        EXPECT_EQ(self.fired, (Fired{"B@60", "A@160", "A@210"}));
        // A one-shot that has fired and was not started again no longer counts as running.
        EXPECT_FALSE(mavo_event_loop_timer_is_running(self.timers[0]));
        teardown(&self);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

// Covers two ways to cancel a start before the loop applies it: A is started and stopped within
// one callback, B is started and freed before the run. The third timer ends the run at 100, well
// after both would have fired at 10.
TEST(EventLoopTimer, StopOrFreeRightAfterStartNeverFires) {
    auto result = run_on_thread([] {
        TimerCase self;
        setup(&self, MavoEventLoopTimerTypePeriodic);
        self.timers[2] = mavo_event_loop_timer_alloc(
            self.loop, [](void* context) { mavo_event_loop_stop(static_cast<TimerCase*>(context)->loop); },
            MavoEventLoopTimerTypeOnce, &self);
        mavo_event_loop_timer_start(self.timers[2], 100);
        self.custom = [](TimerCase* self) {
            mavo_event_loop_timer_start(self->timers[0], 10);
            mavo_event_loop_timer_stop(self->timers[0]);
        };
        mavo_event_loop_set_custom_event(self.loop, 1);
        // Read while B is still allocated, so the heap must be larger after the run if B's memory
        // was returned.
        size_t free_before = xPortGetFreeHeapSize();
        mavo_event_loop_timer_start(self.timers[1], 10);
        mavo_event_loop_timer_free(self.timers[1]);
        // Keeps teardown from freeing B a second time.
        self.timers[1] = nullptr;
        mavo_event_loop_run(self.loop);
        EXPECT_TRUE(self.fired.empty());
        EXPECT_FALSE(mavo_event_loop_timer_is_running(self.timers[0]));
        EXPECT_GT(xPortGetFreeHeapSize(), free_before) << "the freed timer's memory was not given back";
        teardown(&self);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

// The tick is served only when no timer is due. Blocking for 20 ticks makes the tick due twice,
// but the zero-interval timer is due in each of the next iterations, so its three calls come
// before both tick calls.
TEST(EventLoopTimer, ZeroIntervalTimersStarveTheTickUntilTheyStop) {
    auto result = run_on_thread([] {
        TimerCase self;
        setup(&self, MavoEventLoopTimerTypeOnce);
        // A one-shot of interval 0 fires in the next iteration; it restarts itself twice.
        replace_timer(
            &self, 0,
            [](void* context) {
                auto* self = static_cast<TimerCase*>(context);
                note(self, "A");
                // Entries 1 and 2 restart the timer and entry 3 does not, which finally lets the
                // tick through.
                if(self->fired.size() < 3) mavo_event_loop_timer_restart(self->timers[0]);
            },
            MavoEventLoopTimerTypeOnce);
        self.custom = [](TimerCase*) { mavo_delay_tick(20); };
        self.stop_after = 5;
        mavo_event_loop_tick_set(self.loop, 10, tick, &self);
        mavo_event_loop_timer_start(self.timers[0], 0);
        mavo_event_loop_set_custom_event(self.loop, 1);
        mavo_event_loop_run(self.loop);
        EXPECT_EQ(self.fired, (Fired{"A@20", "A@20", "A@20", "K@20", "K@20"}));
        teardown(&self);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

// Setting a null callback with interval 0 removes the tick set just before it. The loop must then
// wait on its timers alone, so B at 100 is the one entry and no "K" appears.
TEST(EventLoopTimer, TickWithoutCallbackLeavesTheLoopWaitingUnbounded) {
    auto result = run_on_thread([] {
        TimerCase self;
        setup(&self, MavoEventLoopTimerTypeOnce);
        mavo_event_loop_tick_set(self.loop, 10, tick, &self);
        mavo_event_loop_tick_set(self.loop, 0, nullptr, nullptr);
        // The largest 32-bit value stands for no limit on the wait.
        EXPECT_EQ(mavo_event_loop_get_tick_wait_time(self.loop), 0xFFFFFFFFu);
        mavo_event_loop_timer_start(self.timers[1], 100);
        self.stop_after = 1;
        mavo_event_loop_run(self.loop);
        EXPECT_EQ(self.fired, (Fired{"B@100"}));
        teardown(&self);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

namespace {

// Unlike the cases in the event loop's own tests, these carry no message, because the same check
// failure is expected from all of them.
struct TimerMisuse {
    const char* name;
    void (*body)(MavoEventLoop* loop);
};

void nothing(void*) {}

// Most bodies make the wrong call themselves. LoopFreedWithARunningTimer instead returns with the
// timer started and leaves the failure to the free that the test makes next.
const TimerMisuse kTimerMisuse[] = {
    {"TypeAboveOne",
     [](MavoEventLoop* loop) { mavo_event_loop_timer_alloc(loop, nothing, (MavoEventLoopTimerType)2, nullptr); }},
    {"NoCallback",
     [](MavoEventLoop* loop) { mavo_event_loop_timer_alloc(loop, nullptr, MavoEventLoopTimerTypeOnce, nullptr); }},
    {"RequestAfterFree",
     [](MavoEventLoop* loop) {
         MavoEventLoopTimer* timer = mavo_event_loop_timer_alloc(loop, nothing, MavoEventLoopTimerTypeOnce, nullptr);
         mavo_event_loop_timer_start(timer, 10);
         mavo_event_loop_timer_free(timer);
         // The loop has not run since the free, so this request meets a timer whose release was
         // requested a moment ago.
         mavo_event_loop_timer_stop(timer);
     }},
    {"TickCallbackWithIntervalZero", [](MavoEventLoop* loop) { mavo_event_loop_tick_set(loop, 0, nothing, nullptr); }},
    {"LoopFreedWithARunningTimer",
     [](MavoEventLoop* loop) {
         MavoEventLoopTimer* timer =
             mavo_event_loop_timer_alloc(loop, nothing, MavoEventLoopTimerTypePeriodic, nullptr);
         mavo_event_loop_timer_start(timer, 10);
     }},
    {"PeriodicWithIntervalZero",
     [](MavoEventLoop* loop) {
         MavoEventLoopTimer* timer =
             mavo_event_loop_timer_alloc(loop, nothing, MavoEventLoopTimerTypePeriodic, nullptr);
         mavo_event_loop_timer_start(timer, 0);
     }},
};

// Found by GoogleTest through argument-dependent lookup, so it belongs in the same namespace as
// TimerMisuse.
void PrintTo(const TimerMisuse& misuse, std::ostream* out) {
    *out << misuse.name;
}

}  // namespace

class EventLoopTimerMisuse : public testing::TestWithParam<TimerMisuse> {};

TEST_P(EventLoopTimerMisuse, HaltsWithACheckFailure) {
    const TimerMisuse& misuse = GetParam();
    auto result = run_on_thread([&misuse] {
        MavoEventLoop* loop = mavo_event_loop_alloc();
        misuse.body(loop);
        // Runs only if the body has returned without halting the device.
        mavo_event_loop_free(loop);
    });
    EXPECT_TRUE(result.halted()) << twin::stop_name(result.stop);
    EXPECT_EQ(result.crash_message, "mavo_check failed");
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLoopTimerMisuse, testing::ValuesIn(kTimerMisuse),
                         [](const testing::TestParamInfo<TimerMisuse>& info) { return info.param.name; });
