// Publish/subscribe: order, empty hubs, unsubscribing, and subscribing during a publication.

#include <gtest/gtest.h>

#include <string>

#include "lib/mavo/core/pubsub.h"
#include "tests/unit/core/runtime_device.h"

using runtime_device::on_thread;

namespace {

// The test bodies run on a thread of a freshly booted simulated device and read the order of
// callbacks back from a string. record_call appends the subscriber's tag and then the message
// character to the string behind calls, so publishing '1' to A and then B, subscribed in that
// order, reads "B1A1". calls must point at a live string before anything is published.
std::string* calls;

void record_call(const void* message, void* context) {
    *calls += *static_cast<const char*>(context);
    *calls += *static_cast<const char*>(message);
}

TEST(PubSub, NewestSubscriberFirstAndOnlyCurrentOnes) {
    auto r = on_thread([] {
        std::string log;
        calls = &log;
        MavoPubSub* hub = mavo_pubsub_alloc();
        char message = '1';
        mavo_pubsub_publish(hub, &message);
        EXPECT_EQ(log, "");
        static const char a = 'A', b = 'B';
        MavoPubSubSubscription* first = mavo_pubsub_subscribe(hub, record_call, (void*)&a);
        MavoPubSubSubscription* second = mavo_pubsub_subscribe(hub, record_call, (void*)&b);
        mavo_pubsub_publish(hub, &message);
        EXPECT_EQ(log, "B1A1");
        mavo_pubsub_unsubscribe(hub, first);
        message = '2';
        mavo_pubsub_publish(hub, &message);
        EXPECT_EQ(log, "B1A1B2");
        mavo_pubsub_unsubscribe(hub, second);
        mavo_pubsub_free(hub);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(PubSub, UnsubscribingTwiceFailsACheck) {
    auto r = on_thread([] {
        MavoPubSub* hub = mavo_pubsub_alloc();
        // The null context is never dereferenced, because this test publishes nothing.
        MavoPubSubSubscription* subscription = mavo_pubsub_subscribe(hub, record_call, nullptr);
        mavo_pubsub_unsubscribe(hub, subscription);
        mavo_pubsub_unsubscribe(hub, subscription);
    });
    EXPECT_TRUE(r.halted());
    EXPECT_EQ(r.crash_message, "mavo_check failed");
}

TEST(PubSub, SubscriberAddedDuringAPublicationWaitsAndMissesIt) {
    auto r = on_thread([] {
        // Statics can be used by lambdas without a capture, and the callback below needs that to
        // convert to a plain function pointer.
        static std::string log;
        calls = &log;
        static MavoPubSub* hub;
        hub = mavo_pubsub_alloc();
        static const char slow = 'S', late = 'L';
        // The slow subscriber sleeps inside the publication, so the other thread runs meanwhile.
        mavo_pubsub_subscribe(
            hub,
            [](const void* message, void* context) {
                record_call(message, context);
                mavo_delay_tick(10);
                log += "|";
            },
            (void*)&slow);
        // Wakes at tick 5, while the publication sleeps until tick 10, so the subscribe call has
        // to block for 5 ticks.
        static std::function<void()> subscriber = [] {
            mavo_delay_tick(5);
            mavo_pubsub_subscribe(hub, record_call, (void*)&late);
            EXPECT_EQ(mavo_get_tick(), 10u) << "subscribe waited for the publication";
        };
        runtime_device::start_thread("Subscriber", &subscriber);
        static char message = 'x';
        mavo_pubsub_publish(hub, &message);
        mavo_delay_tick(20);
        // The 20 tick delay gave the blocked subscribe time to finish, and still no "Lx" was
        // recorded.
        EXPECT_EQ(log, "Sx|");
        message = 'y';
        mavo_pubsub_publish(hub, &message);
        // The late subscriber is now the newest, so "Ly" precedes "Sy".
        EXPECT_EQ(log, "Sx|LySy|");
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

}  // namespace
