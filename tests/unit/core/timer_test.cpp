// Software timers on the kernel's timer task.

#include <gtest/gtest.h>

#include <vector>

#include "lib/mavo/core/timer.h"
#include "tests/unit/core/runtime_device.h"

using runtime_device::on_thread;

namespace {

// Timer callbacks append the current tick to the vector behind fired, and the tests compare the
// whole list with the expected ticks. fired must be set before a timer that uses note_tick can
// expire. The test thread sleeps with mavo_delay_tick while the kernel's timer task runs the
// callbacks.
std::vector<uint32_t>* fired;

void note_tick(void*) {
    fired->push_back(mavo_get_tick());
}

TEST(Timer, OneShotFiresOnceAndMayRestartItself) {
    auto r = on_thread([] {
        static std::vector<uint32_t> ticks;
        fired = &ticks;
        static MavoTimer* timer;
        timer = mavo_timer_alloc(
            [](void*) {
                // The tick is noted before the size is tested, so the size is 1 on the first call
                // only. The timer fires at 100, restarts for 50, fires at 150 and then stays
                // stopped.
                note_tick(nullptr);
                if(fired->size() == 1) mavo_timer_start(timer, 50);
            },
            MavoTimerTypeOnce, nullptr);
        EXPECT_EQ(mavo_timer_start(timer, 100), MavoStatusOk);
        mavo_delay_tick(1000);
        EXPECT_EQ(ticks, (std::vector<uint32_t>{100, 150}));
        EXPECT_FALSE(mavo_timer_is_running(timer));
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Timer, PeriodicKeepsItsPhaseAndStopPreventsTheNextCall) {
    auto r = on_thread([] {
        static std::vector<uint32_t> ticks;
        fired = &ticks;
        MavoTimer* periodic = mavo_timer_alloc(note_tick, MavoTimerTypePeriodic, nullptr);
        MavoTimer* stopped = mavo_timer_alloc([](void*) { ADD_FAILURE() << "stopped timer fired"; },
                                              MavoTimerTypeOnce, nullptr);
        mavo_timer_start(stopped, 20);
        mavo_timer_start(periodic, 100);
        mavo_delay_tick(10);
        // Tick 10, before the one-shot is due at 20.
        EXPECT_EQ(mavo_timer_stop(stopped), MavoStatusOk);
        mavo_delay_tick(340);
        // Tick 350, midway between two expiries. The following 500 ticks would reveal a call at
        // 400.
        EXPECT_EQ(mavo_timer_stop(periodic), MavoStatusOk);
        mavo_delay_tick(500);
        EXPECT_EQ(ticks, (std::vector<uint32_t>{100, 200, 300}));
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Timer, InvalidPeriods) {
    auto zero = on_thread([] {
        MavoTimer* timer = mavo_timer_alloc(note_tick, MavoTimerTypeOnce, nullptr);
        // The start itself reports success, because the zero period is only caught later in the
        // timer task. The log therefore names TimersSrv as the crashing thread.
        EXPECT_EQ(mavo_timer_start(timer, 0), MavoStatusOk);
        mavo_delay_tick(10);
    });
    EXPECT_TRUE(zero.halted());
    EXPECT_EQ(zero.crash_message, "FreeRTOS Assert");
    EXPECT_TRUE(runtime_device::contains(zero.log, "[CRASH][TimersSrv] FreeRTOS Assert"));

    auto forever = on_thread([] {
        MavoTimer* timer = mavo_timer_alloc(note_tick, MavoTimerTypeOnce, nullptr);
        // This period fails a mavo_check rather than the kernel's own assertion.
        mavo_timer_start(timer, 0xFFFFFFFF);
    });
    EXPECT_TRUE(forever.halted());
    EXPECT_EQ(forever.crash_message, "mavo_check failed");
}

}  // namespace
