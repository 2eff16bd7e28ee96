#include <gtest/gtest.h>

#include <string>

#include "platform/sim/core.h"
#include "platform/sim/twin.h"

namespace {

std::string fired;

struct Source {
    char name;
    sim::Alarm alarm{sim::method<&Source::fire>, this};
    void fire() { fired += name; }
};

TEST(Timeline, AlarmsAndOneOffsFireInTimeThenInTheOrderTheyWereSet) {
    twin::Result result = twin::run([] {
        fired.clear();
        static Source a{'a'}, b{'b'}, c{'c'};
        sim::Time t = sim::now();
        b.alarm.set_at(t + 10);
        sim::EventId x = sim::schedule_at(t + 10, [] { fired += 'x'; });
        a.alarm.set_at(t + 10);
        c.alarm.set_at(t + 5);
        sim::schedule_at(t + 20, [] { fired += 'y'; });
        // Moving an alarm puts it behind everything set before, even at its old moment.
        b.alarm.set_at(t + 10);
        // Moving one ahead of the rest, and cancelling.
        c.alarm.set_at(t + 30);
        sim::cancel(x);
        EXPECT_TRUE(a.alarm.pending());
        EXPECT_EQ(a.alarm.when(), t + 10);
        sim::consume(15);
        EXPECT_EQ(fired, "ab");
        EXPECT_FALSE(a.alarm.pending());
        EXPECT_EQ(sim::next_event_time(), t + 20);
        sim::consume(100);
        EXPECT_EQ(fired, "abyc");
        // An alarm left pending at the end of a run is gone with it.
        a.alarm.set_at(sim::now() + sim::kSecond);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(Timeline, AnAlarmOfAnEarlierRunIsNotPendingInTheNext) {
    static Source a{'a'};
    twin::run([] { a.alarm.set_at(sim::now() + sim::kSecond); });
    twin::Result result = twin::run([] {
        fired.clear();
        EXPECT_FALSE(a.alarm.pending());
        EXPECT_EQ(sim::next_event_time(), sim::kForever);
        a.alarm.set_in(7);
        sim::consume(10);
        EXPECT_EQ(fired, "a");
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

// A one-off event may cancel itself or schedule others while it runs; its id then matches nothing.
TEST(Timeline, AOneOffThatCancelsItselfAndSchedulesMoreRunsToItsEnd) {
    twin::Result result = twin::run([] {
        fired.clear();
        static sim::EventId self;
        self = sim::schedule_in(5, [] {
            sim::cancel(self);
            for(int i = 0; i < 100; i++) sim::schedule_in(1 + i, [] { fired += '.'; });
            fired += 's';
        });
        sim::consume(200);
        EXPECT_EQ(fired, "s" + std::string(100, '.'));
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

}  // namespace
