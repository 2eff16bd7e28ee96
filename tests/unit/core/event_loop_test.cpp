/*
 * Runs the event loop on simulated devices and checks what it calls, in which order and at which
 * tick. Each case boots its own device through run_on_thread, builds a loop in that thread, and
 * hands its callbacks a context struct in which they record a trace, a call count or tick offsets.
 * Callbacks end the run by stopping the loop, and the body then compares the record and frees
 * timers, subscriptions and queues before the loop itself. Expectations on the outcome sit outside
 * the body: a normal case must end with Returned, a misuse case must halt with a given crash
 * message. The parameterised suites repeat one body over stop sources, misuse cases or kinds of
 * subscribable object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/mavo/core/memmgr_heap.h"
#include "platform/cpu/cpu.h"
#include "platform/sim/core.h"
#include "tests/unit/core/event_loop_fixture.h"

namespace {

// Context shared by a test body and its callbacks. A pointer left null means the test does not use
// that part: take_one counts a null queue as empty, and free_loop skips it. The struct lives on
// the stack of the body, which is fine because the callbacks run inside mavo_event_loop_run on
// that same thread.
struct Queues {
    MavoEventLoop* loop = nullptr;
    MavoMessageQueue* a = nullptr;
    MavoMessageQueue* b = nullptr;
    MavoEventLoopTimer* iteration = nullptr;
    // Each take_one call adds two characters, the queue's letter and the message, so "a1" is
    // message '1' taken from queue a.
    std::string trace;
    int calls = 0;
};

// Timeout 0 makes a full queue fail the assertion at once instead of blocking the thread that
// would have to drain it. ASSERT_EQ needs a function returning void and leaves only this helper,
// so the calling test goes on after a failure.
void put(MavoMessageQueue* queue, char message) {
    ASSERT_EQ(mavo_message_queue_put(queue, &message, 0), MavoStatusOk);
}

// A zero-interval timer fires once at the end of every iteration in which something woke the
// loop: its '|' marks iteration boundaries in the trace.
void mark_iteration(void* context) {
    auto* queues = static_cast<Queues*>(context);
    queues->trace += '|';
    // The timer is a one-shot, so without this restart the trace would hold a single mark. The new
    // interval is again 0, which makes it due in the next iteration.
    mavo_event_loop_timer_restart(queues->iteration);
}

// Call it once the loop exists and before the run. The pointer is stored before the start because
// mark_iteration restarts the timer through it.
void start_iteration_marks(Queues* queues) {
    queues->iteration =
        mavo_event_loop_timer_alloc(queues->loop, mark_iteration, MavoEventLoopTimerTypeOnce, queues);
    mavo_event_loop_timer_start(queues->iteration, 0);
}

// Takes one message per call and stops once both queues are empty.
void take_one(MavoEventLoopObject* object, void* context) {
    auto* queues = static_cast<Queues*>(context);
    char message = 0;
    EXPECT_EQ(mavo_message_queue_get(static_cast<MavoMessageQueue*>(object), &message, 0), MavoStatusOk);
    // One callback serves both queues; comparing the object pointer with a tells which of them is
    // being served.
    queues->trace += object == queues->a ? 'a' : 'b';
    queues->trace += message;
    queues->calls++;
    // Counting a null queue as empty lets tests with a single queue share this callback. The
    // counts are read after the get above, so the call that takes the last message is the one that
    // stops the loop.
    bool a_empty = !queues->a || mavo_message_queue_get_count(queues->a) == 0;
    bool b_empty = !queues->b || mavo_message_queue_get_count(queues->b) == 0;
    if(a_empty && b_empty) mavo_event_loop_stop(queues->loop);
}

// Tears down in the order the loop demands: freeing a loop with a running timer or a remaining
// subscription halts the device, so both go first and the loop goes last.
void free_loop(Queues* queues) {
    if(queues->iteration) mavo_event_loop_timer_free(queues->iteration);
    for(MavoMessageQueue* queue : {queues->a, queues->b}) {
        if(!queue) continue;
        // The subscription may have ended already, through a one-shot or a callback that
        // unsubscribed itself, and unsubscribing an unknown object fails a check.
        if(mavo_event_loop_is_subscribed(queues->loop, queue)) mavo_event_loop_unsubscribe(queues->loop, queue);
        mavo_message_queue_free(queue);
    }
    mavo_event_loop_free(queues->loop);
}

}  // namespace

// Two queues with three messages each must alternate instead of one being drained first. After a
// callback the item whose queue still holds messages goes behind the other one, so six messages
// take six iterations.
TEST(EventLoop, BusyQueuesTakeTurnsOneCallbackPerIteration) {
    auto result = run_on_thread([] {
        Queues queues;
        queues.loop = mavo_event_loop_alloc();
        queues.a = mavo_message_queue_alloc(4, 1);
        queues.b = mavo_message_queue_alloc(4, 1);
        // The messages are there before the subscriptions: the level rule serves them anyway.
        for(char message : {'1', '2', '3'}) {
            put(queues.a, message);
            put(queues.b, message);
        }
        start_iteration_marks(&queues);
        mavo_event_loop_subscribe_message_queue(queues.loop, queues.a, MavoEventLoopEventIn, take_one, &queues);
        mavo_event_loop_subscribe_message_queue(queues.loop, queues.b, MavoEventLoopEventIn, take_one, &queues);
        mavo_event_loop_run(queues.loop);
        // The closing '|' follows the stop made in the call for b3: the iteration in progress
        // still reaches its timer before the run ends.
        EXPECT_EQ(queues.trace, "a1|b1|a2|b2|a3|b3|");
        free_loop(&queues);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

// Here the subscription comes first and the puts do the notifying. Five puts on one queue leave
// one entry in the waiting list, and the level rule then yields one call per message, not one per
// notification.
TEST(EventLoop, ManyPutsQueueTheItemOnceAndEachMessageGetsACall) {
    auto result = run_on_thread([] {
        Queues queues;
        queues.loop = mavo_event_loop_alloc();
        queues.a = mavo_message_queue_alloc(8, 1);
        mavo_event_loop_subscribe_message_queue(queues.loop, queues.a, MavoEventLoopEventIn, take_one, &queues);
        for(char message : {'1', '2', '3', '4', '5'}) put(queues.a, message);
        EXPECT_EQ(waiting_items(queues.loop), 1u);
        mavo_event_loop_run(queues.loop);
        // There are no '|' marks because the marking timer is not started; the test checks the
        // number and order of calls, not iteration boundaries.
        EXPECT_EQ(queues.trace, "a1a2a3a4a5");
        free_loop(&queues);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

// The callback leaves the message where it is, so the In level keeps holding and the item is
// served again in every iteration until the stop.
TEST(EventLoop, LevelCallbackThatTakesNothingIsCalledAgainEveryIteration) {
    auto result = run_on_thread([] {
        Queues queues;
        queues.loop = mavo_event_loop_alloc();
        queues.a = mavo_message_queue_alloc(4, 1);
        put(queues.a, '1');
        start_iteration_marks(&queues);
        mavo_event_loop_subscribe_message_queue(
            queues.loop, queues.a, MavoEventLoopEventIn,
            [](MavoEventLoopObject*, void* context) {
                auto* queues = static_cast<Queues*>(context);
                queues->trace += 'a';
                // The queue never becomes empty here, so the end has to come from a call count.
                // Calls 1 to 3 let the loop go on, call 4 stops it.
                if(++queues->calls == 4) mavo_event_loop_stop(queues->loop);
            },
            &queues);
        mavo_event_loop_run(queues.loop);
        EXPECT_EQ(queues.trace, "a|a|a|a|");
        // The same single message caused all four calls.
        EXPECT_EQ(mavo_message_queue_get_count(queues.a), 1u);
        free_loop(&queues);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

// A stop requested before the run is kept and ends that run at its first wake-up. The event
// pending at the same time must be neither delivered nor lost.
TEST(EventLoop, StopWinsOverAnEventOfTheSameWakeUpWhichWaitsForTheNextRun) {
    auto result = run_on_thread([] {
        Queues queues;
        queues.loop = mavo_event_loop_alloc();
        queues.a = mavo_message_queue_alloc(4, 1);
        put(queues.a, '1');
        // The queue already holds '1', so subscribing puts the item on the waiting list straight
        // away and both reasons to wake are pending when the run starts.
        mavo_event_loop_subscribe_message_queue(queues.loop, queues.a, MavoEventLoopEventIn, take_one, &queues);
        mavo_event_loop_stop(queues.loop);
        mavo_event_loop_run(queues.loop);
        EXPECT_EQ(queues.calls, 0);
        // The item stays on the waiting list across the return from the run.
        EXPECT_EQ(waiting_items(queues.loop), 1u);

        // The item is served at the next Event wake-up, message by message.
        put(queues.a, '2');
        // Message '1' is from before the first run and '2' was just put; one wake-up leads to
        // both, and take_one stops the loop once the queue is empty.
        mavo_event_loop_run(queues.loop);
        EXPECT_EQ(queues.trace, "a1a2");
        free_loop(&queues);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

// Two messages are queued so that the level still holds after the first call. If the
// unsubscription were not honoured, a second call would follow before the delayed stop.
TEST(EventLoop, CallbackUnsubscribingItsOwnObjectIsCalledOnceAndTheItemIsFreed) {
    auto result = run_on_thread([] {
        Queues queues;
        queues.loop = mavo_event_loop_alloc();
        queues.a = mavo_message_queue_alloc(4, 1);
        put(queues.a, '1');
        put(queues.a, '2');
        // Allocated ahead of the heap reading below, so that the timer's own memory does not count
        // in the comparison.
        queues.iteration = mavo_event_loop_timer_alloc(
            queues.loop, [](void* context) { mavo_event_loop_stop(static_cast<Queues*>(context)->loop); },
            MavoEventLoopTimerTypeOnce, &queues);
        // Baseline taken just before subscribing. The heap falls below it while the subscription
        // exists and must be back at exactly this value after the run.
        size_t free_before = xPortGetFreeHeapSize();
        mavo_event_loop_subscribe_message_queue(
            queues.loop, queues.a, MavoEventLoopEventIn,
            [](MavoEventLoopObject* object, void* context) {
                auto* queues = static_cast<Queues*>(context);
                queues->calls++;
                // The loop is still working on this very item when it is unsubscribed, so the item
                // must stay usable until the callback has returned. The test asks only that its
                // memory is back by the end of the run.
                mavo_event_loop_unsubscribe(queues->loop, object);
                // Stop only after a while: a second callback would come first.
                mavo_event_loop_timer_start(queues->iteration, 5);
            },
            &queues);
        EXPECT_LT(xPortGetFreeHeapSize(), free_before);
        mavo_event_loop_run(queues.loop);
        EXPECT_EQ(queues.calls, 1);
        EXPECT_FALSE(mavo_event_loop_is_subscribed(queues.loop, queues.a));
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
        // The link slot is free again.
        mavo_event_loop_subscribe_message_queue(queues.loop, queues.a, MavoEventLoopEventIn, take_one, &queues);
        EXPECT_TRUE(mavo_event_loop_is_subscribed(queues.loop, queues.a));
        free_loop(&queues);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

// Takes one message, checks the subscription already ended, and subscribes anew.
void take_once_and_resubscribe(MavoEventLoopObject* object, void* context) {
    auto* queues = static_cast<Queues*>(context);
    EXPECT_FALSE(mavo_event_loop_is_subscribed(queues->loop, object));
    take_one(object, context);
    // Renews without looking at whether take_one has just stopped the loop, so a subscription is
    // still in place after the run.
    mavo_event_loop_subscribe_message_queue(queues->loop, static_cast<MavoMessageQueue*>(object),
                                            MavoEventLoopEventIn | MavoEventLoopEventFlagOnce,
                                            take_once_and_resubscribe, context);
}

// The first call takes '1', and its renewal finds '2' waiting. The second call takes '2', stops
// the loop and renews on an empty queue, which gives the loop nothing further to serve.
TEST(EventLoop, OneShotSubscriptionEndsAtItsCallbackAndCanBeRenewedFromIt) {
    auto result = run_on_thread([] {
        Queues queues;
        queues.loop = mavo_event_loop_alloc();
        queues.a = mavo_message_queue_alloc(4, 1);
        put(queues.a, '1');
        put(queues.a, '2');
        start_iteration_marks(&queues);
        mavo_event_loop_subscribe_message_queue(queues.loop, queues.a,
                                                MavoEventLoopEventIn | MavoEventLoopEventFlagOnce,
                                                take_once_and_resubscribe, &queues);
        mavo_event_loop_run(queues.loop);
        // Each renewal found a message waiting and was served in the next iteration.
        EXPECT_EQ(queues.trace, "a1|a2|");
        EXPECT_TRUE(mavo_event_loop_is_subscribed(queues.loop, queues.a));
        // The last renewal exists but is not waiting, because the queue was empty when it was
        // made.
        EXPECT_EQ(waiting_items(queues.loop), 0u);
        free_loop(&queues);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

// The level is judged again when the item is served, not only when it is queued. Subscribing with
// '1' in the queue puts the item on the waiting list, and the body then takes the message away
// before the run.
TEST(EventLoop, OneShotWhoseLevelWentAwayEndsWithoutACall) {
    auto result = run_on_thread([] {
        Queues queues;
        queues.loop = mavo_event_loop_alloc();
        queues.a = mavo_message_queue_alloc(4, 1);
        put(queues.a, '1');
        mavo_event_loop_subscribe_message_queue(queues.loop, queues.a,
                                                MavoEventLoopEventIn | MavoEventLoopEventFlagOnce, take_one, &queues);
        char message = 0;
        ASSERT_EQ(mavo_message_queue_get(queues.a, &message, 0), MavoStatusOk);
        queues.iteration = mavo_event_loop_timer_alloc(
            queues.loop, [](void* context) { mavo_event_loop_stop(static_cast<Queues*>(context)->loop); },
            MavoEventLoopTimerTypeOnce, &queues);
        // No queue callback is expected, so nothing else would end the run. The ten ticks leave
        // the loop time to handle the stale item first.
        mavo_event_loop_timer_start(queues.iteration, 10);
        mavo_event_loop_run(queues.loop);
        EXPECT_EQ(queues.calls, 0);
        // The one-shot is used up although its callback was not called.
        EXPECT_FALSE(mavo_event_loop_is_subscribed(queues.loop, queues.a));
        // The link slot is free: an edge subscription takes it without complaint.
        mavo_event_loop_subscribe_message_queue(queues.loop, queues.a, MavoEventLoopEventIn | MavoEventLoopEventFlagEdge,
                                                take_one, &queues);
        free_loop(&queues);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

namespace {

// A global, because the interrupt handler takes no argument through which the loop could be
// passed. The test sets it before it starts the helper that stops the loop.
MavoEventLoop* stop_target = nullptr;
constexpr uint32_t kStopIrq = 16 + 40;

// IPSR is zero in thread mode, so a non-zero value proves that the stop really is requested from
// an interrupt.
void stop_from_interrupt() {
    EXPECT_NE(cpu_get_ipsr(), 0u);
    mavo_event_loop_stop(stop_target);
}

}  // namespace

// The parameter picks where the stop comes from: true for an interrupt handler, false for another
// thread.
class EventLoopStopFrom : public testing::TestWithParam<bool> {};

// The owner blocks in the run with nothing subscribed and no timer, so the stop from elsewhere is
// what wakes it. The run must return in the thread that called it, and in the tick of the stop.
TEST_P(EventLoopStopFrom, EndsRunOnTheOwnerAtTheNextWakeUp) {
    bool from_interrupt = GetParam();
    auto result = run_on_thread([from_interrupt] {
        stop_target = mavo_event_loop_alloc();
        MavoThreadId owner = mavo_thread_get_current_id();
        uint32_t start = mavo_get_tick();
        // Outlives this body: the helper may still be returning when the test ends.
        static std::function<void()> stopper;
        // The flag is captured by value, since the function object outlives the body's own
        // variables.
        stopper = [from_interrupt] {
            // Gives the owner time to block inside the run, so that the stop has to wake it rather
            // than being found already pending.
            mavo_delay_tick(25);
            if(from_interrupt) {
                sim::set_handler(kStopIrq, stop_from_interrupt);
                sim::set_priority(kStopIrq, 6 << 4);
                sim::set_enabled(kStopIrq, true);
                // Pended last, once handler, priority and enable are in place.
                sim::set_pending(kStopIrq);
                mavo_delay_tick(1);
            } else {
                mavo_event_loop_stop(stop_target);
            }
        };
        start_helper_thread(&stopper);
        mavo_event_loop_run(stop_target);
        EXPECT_EQ(mavo_thread_get_current_id(), owner);
        // Start was read before the helper ran, and the helper delays 25 ticks: any later return
        // would show up as a larger difference.
        EXPECT_EQ(mavo_get_tick() - start, 25u);
        mavo_event_loop_free(stop_target);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

INSTANTIATE_TEST_SUITE_P(InterruptOrThread, EventLoopStopFrom, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Interrupt" : "Thread";
                         });

namespace {

// Context of the two signal tests. Only the test with a callback of its own uses foreign_calls.
struct SignalCase {
    MavoEventLoop* loop = nullptr;
    MavoThread* thread = nullptr;
    int foreign_calls = 0;
};

// Returning true reports the signal as handled, which mavo_thread_signal passes on to its caller.
// It does not stop the loop, so a test using it must do that itself.
bool foreign_signal_callback(uint32_t, void*, void* context) {
    static_cast<SignalCase*>(context)->foreign_calls++;
    return true;
}

}  // namespace

// The loop's signal callback exists only while the loop runs, so it has to be observed from
// inside. A custom event serves as the way in: its callback runs in the middle of the run and
// sends signals to its own thread.
TEST(EventLoop, InstallsItsSignalCallbackForTheRunAndRemovesItAfter) {
    auto result = run_on_thread([] {
        SignalCase signal_case;
        signal_case.loop = mavo_event_loop_alloc();
        signal_case.thread = mavo_thread_get_current();
        mavo_event_loop_set_custom_event_callback(
            signal_case.loop,
            [](uint32_t, void* context) {
                auto* signal_case = static_cast<SignalCase*>(context);
                EXPECT_NE(mavo_thread_get_signal_callback(signal_case->thread), nullptr);
                // A signal the loop does not know is reported as not handled and leaves the run
                // going.
                EXPECT_FALSE(mavo_thread_signal(signal_case->thread, 1, nullptr));
                // The exit signal is accepted and also ends the run; this test makes no other
                // request to stop.
                EXPECT_TRUE(mavo_thread_signal(signal_case->thread, MavoSignalExit, nullptr));
            },
            &signal_case);
        // Raised before the run starts; the event stays pending and is delivered once the loop is
        // running.
        mavo_event_loop_set_custom_event(signal_case.loop, 1);
        mavo_event_loop_run(signal_case.loop);
        EXPECT_EQ(mavo_thread_get_signal_callback(signal_case.thread), nullptr);
        mavo_event_loop_free(signal_case.loop);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

// A thread that already has a signal callback keeps it: the loop neither replaces it for the run
// nor clears it afterwards.
TEST(EventLoop, KeepsASignalCallbackThatWasThereBefore) {
    auto result = run_on_thread([] {
        SignalCase signal_case;
        signal_case.loop = mavo_event_loop_alloc();
        signal_case.thread = mavo_thread_get_current();
        mavo_thread_set_signal_callback(signal_case.thread, foreign_signal_callback, &signal_case);
        mavo_event_loop_set_custom_event_callback(
            signal_case.loop,
            [](uint32_t, void* context) {
                auto* signal_case = static_cast<SignalCase*>(context);
                EXPECT_TRUE(mavo_thread_signal(signal_case->thread, MavoSignalExit, nullptr));
                // The exit signal went to the foreign callback, so the loop has not heard of it
                // and would wait on without this explicit stop.
                mavo_event_loop_stop(signal_case->loop);
            },
            &signal_case);
        mavo_event_loop_set_custom_event(signal_case.loop, 1);
        mavo_event_loop_run(signal_case.loop);
        // One call proves that the signal sent during the run reached the foreign callback and not
        // one of the loop's.
        EXPECT_EQ(signal_case.foreign_calls, 1);
        EXPECT_EQ(mavo_thread_get_signal_callback(signal_case.thread), foreign_signal_callback);
        mavo_event_loop_free(signal_case.loop);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

namespace {

// Each delivery is recorded as "<events>@<ticks since start>", with the events in decimal.
struct CustomCase {
    MavoEventLoop* loop = nullptr;
    uint32_t start = 0;
    std::vector<std::string> deliveries;
};

void deliver_custom(uint32_t events, void* context) {
    auto* custom = static_cast<CustomCase*>(context);
    custom->deliveries.push_back(std::to_string(events) + "@" + std::to_string(mavo_get_tick() - custom->start));
    // Raising nothing still wakes the loop and calls back with 0.
    if(custom->deliveries.size() == 1) mavo_event_loop_set_custom_event(custom->loop, 0);
    // The first delivery raises the empty event and the second, caused by it, ends the run.
    if(custom->deliveries.size() == 2) mavo_event_loop_stop(custom->loop);
}

}  // namespace

// Events raised while no custom callback is registered are kept, not dropped. Values 0x1 and 0x4
// raised at tick 10 merge into 5 and arrive in one call when the callback appears at tick 20,
// giving "5@20"; the raise of 0 then gives "0@20".
TEST(EventLoop, CustomEventsWaitForTheCallbackAndArriveOred) {
    auto result = run_on_thread([] {
        CustomCase custom;
        custom.loop = mavo_event_loop_alloc();
        custom.start = mavo_get_tick();
        // At 10 the events wake a loop without a custom callback; at 20 one is registered.
        MavoEventLoopTimer* raise = mavo_event_loop_timer_alloc(
            custom.loop,
            [](void* context) {
                auto* custom = static_cast<CustomCase*>(context);
                mavo_event_loop_set_custom_event(custom->loop, 0x1);
                mavo_event_loop_set_custom_event(custom->loop, 0x4);
            },
            MavoEventLoopTimerTypeOnce, &custom);
        MavoEventLoopTimer* registration = mavo_event_loop_timer_alloc(
            custom.loop,
            [](void* context) {
                auto* custom = static_cast<CustomCase*>(context);
                mavo_event_loop_set_custom_event_callback(custom->loop, deliver_custom, custom);
            },
            MavoEventLoopTimerTypeOnce, &custom);
        mavo_event_loop_timer_start(raise, 10);
        mavo_event_loop_timer_start(registration, 20);
        mavo_event_loop_run(custom.loop);
        EXPECT_EQ(custom.deliveries, (std::vector<std::string>{"5@20", "0@20"}));
        // Both one-shots have fired by now, but they still belong to the loop and are freed ahead
        // of it.
        mavo_event_loop_timer_free(raise);
        mavo_event_loop_timer_free(registration);
        mavo_event_loop_free(custom.loop);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

// Callbacks pended while the list is being worked through run in the same pass, after those
// already waiting. The first 'p' pends 'q', the second 'p' was queued earlier and so comes first,
// and the single '|' at the end shows that all three ran in one iteration.
TEST(EventLoop, PendingCallbacksRunOldestFirstWithTheirOwnPendsInTheSamePass) {
    auto result = run_on_thread([] {
        Queues queues;
        queues.loop = mavo_event_loop_alloc();
        start_iteration_marks(&queues);
        auto record = [](void* context) {
            auto* queues = static_cast<Queues*>(context);
            queues->trace += 'p';
            // The trace equals "p" only in the first of the two calls, so 'q' is pended once.
            if(queues->trace == "p") {
                mavo_event_loop_pend_callback(
                    queues->loop,
                    [](void* context) {
                        auto* queues = static_cast<Queues*>(context);
                        queues->trace += 'q';
                        mavo_event_loop_stop(queues->loop);
                    },
                    queues);
            }
        };
        mavo_event_loop_pend_callback(queues.loop, record, &queues);
        mavo_event_loop_pend_callback(queues.loop, record, &queues);
        mavo_event_loop_run(queues.loop);
        EXPECT_EQ(queues.trace, "ppq|");
        free_loop(&queues);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

// The parameter says whether flags are raised after the run has ended.
class EventLoopFreeLog : public testing::TestWithParam<bool> {};

// Freeing a loop logs the flags that no run has consumed. The stop before the run is used up by
// that run, so without late events the log must not contain the message.
TEST_P(EventLoopFreeLog, ReportsFlagsThatArrivedAfterTheStop) {
    bool late_events = GetParam();
    auto result = run_on_thread([late_events] {
        // Level and handler are set on the device before the loop is used, so that the message
        // written by the free ends up in result.log.
        mavo_log_set_level(MavoLogLevelDebug);
        mavo_log_add_handler(MavoLogHandler{twin::capture_handler, nullptr});
        MavoEventLoop* loop = mavo_event_loop_alloc();
        mavo_event_loop_stop(loop);
        mavo_event_loop_run(loop);
        if(late_events) {
            // Nothing runs the loop again, so these two requests are still pending when it is
            // freed.
            mavo_event_loop_stop(loop);
            mavo_event_loop_set_custom_event(loop, 0x8);
        }
        mavo_event_loop_free(loop);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
    // The text covers both requests in one mask: 0x12 has two bits set. The custom event's own
    // value, 0x8, is not part of it.
    bool logged = result.log.find("[MavoEventLoop] \033[0mSome events were not processed: 0x12") != std::string::npos;
    EXPECT_EQ(logged, late_events) << result.log;
}

INSTANTIATE_TEST_SUITE_P(LateEventsOrNone, EventLoopFreeLog, testing::Values(true, false));

namespace {

// One wrong use of the API and the exact crash message it must produce. The body runs between the
// loop's allocation and its free, so it can either fail itself or leave a state in which the free
// fails.
struct MisuseCase {
    const char* name;
    void (*body)();
    const char* message;
};

// A global because the bodies are plain function pointers and cannot capture the loop.
MavoEventLoop* misuse_loop;

// Subscribes with a callback that does nothing; the cases using it halt on the subscription itself
// or on a later free, not on a delivery.
void subscribe_in(MavoMessageQueue* queue, MavoEventLoopEvent event) {
    mavo_event_loop_subscribe_message_queue(misuse_loop, queue, event, [](MavoEventLoopObject*, void*) {}, nullptr);
}

// Cases whose body returns normally, such as FreeWithASubscription and FreeWithARunningTimer,
// depend on the free that the test makes afterwards. The others are meant to halt inside their
// body.
const MisuseCase kMisuseCases[] = {
    {"SubscribeTwice",
     [] {
         MavoMessageQueue* queue = mavo_message_queue_alloc(1, 1);
         subscribe_in(queue, MavoEventLoopEventIn);
         // The other direction is chosen on purpose: one object takes one subscription in a loop,
         // whichever direction it asks for.
         subscribe_in(queue, MavoEventLoopEventOut);
     },
     "mavo_check failed"},
    {"DirectionNone", [] { subscribe_in(mavo_message_queue_alloc(1, 1), MavoEventLoopEventFlagEdge); },
     "Invalid event loop direction"},
    {"DirectionBoth", [] { subscribe_in(mavo_message_queue_alloc(1, 1), MavoEventLoopEventMask); },
     "Invalid event loop direction"},
    {"LinkNotifyWithoutDirection",
     [] {
         MavoEventLoopLink link = {};
         // The once flag alone carries neither In nor Out, so the notification has no direction.
         mavo_event_loop_link_notify(&link, MavoEventLoopEventFlagOnce);
     },
     "Invalid event loop direction"},
    {"UnsubscribeUnknownObject", [] { mavo_event_loop_unsubscribe(misuse_loop, mavo_message_queue_alloc(1, 1)); },
     "mavo_check failed"},
    {"SubscribeFromAnotherThread",
     [] {
         // Static because the helper thread keeps a pointer to it and is not joined.
         static std::function<void()> intruder = [] { subscribe_in(mavo_message_queue_alloc(1, 1), MavoEventLoopEventIn); };
         start_helper_thread(&intruder);
         // Lets the intruder run and hit the check before this body returns and the loop is freed.
         mavo_delay_tick(10);
     },
     "mavo_check failed"},
    {"FreeFromItsOwnCallback",
     [] {
         mavo_event_loop_set_custom_event_callback(
             misuse_loop, [](uint32_t, void*) { mavo_event_loop_free(misuse_loop); }, nullptr);
         // The free has to happen while the loop is inside the callback, so an event is made
         // pending first and the run below delivers it.
         mavo_event_loop_set_custom_event(misuse_loop, 1);
         mavo_event_loop_run(misuse_loop);
     },
     "mavo_check failed"},
    {"FreeWithASubscription", [] { subscribe_in(mavo_message_queue_alloc(1, 1), MavoEventLoopEventIn); },
     "Event loop freed with subscriptions"},
    {"FreeWithARunningTimer",
     [] {
         MavoEventLoopTimer* timer =
             mavo_event_loop_timer_alloc(misuse_loop, [](void*) {}, MavoEventLoopTimerTypeOnce, nullptr);
         // The loop is not run, so the start is no more than a request at this point; freeing the
         // loop must still notice it.
         mavo_event_loop_timer_start(timer, 100);
     },
     "mavo_check failed"},
    {"FreeWithAWaitingItem",
     [] {
         MavoMessageQueue* queue = mavo_message_queue_alloc(1, 1);
         // The message is there before the subscription, so the item goes on the waiting list at
         // once. With an empty queue the free would report remaining subscriptions instead, as in
         // FreeWithASubscription.
         put(queue, 'x');
         subscribe_in(queue, MavoEventLoopEventIn);
         // Unsubscribing would take it off the waiting list; the tree check must not hide this.
         mavo_event_loop_free(misuse_loop);
     },
     "mavo_check failed"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MisuseCase. It prints the case's name in place of the raw bytes.
void PrintTo(const MisuseCase& misuse, std::ostream* out) {
    *out << misuse.name;
}

}  // namespace

class EventLoopMisuse : public testing::TestWithParam<MisuseCase> {};

// Both the halt and the exact message are compared, so a case that crashes for a different reason
// does not pass.
TEST_P(EventLoopMisuse, HaltsWithACrashReport) {
    const MisuseCase& misuse = GetParam();
    auto result = run_on_thread([&misuse] {
        misuse_loop = mavo_event_loop_alloc();
        misuse.body();
        // Reached only when the body has not halted the device; for some cases this is the call
        // that must fail.
        mavo_event_loop_free(misuse_loop);
    });
    EXPECT_TRUE(result.halted()) << twin::stop_name(result.stop);
    EXPECT_EQ(result.crash_message, misuse.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLoopMisuse, testing::ValuesIn(kMisuseCases),
                         [](const testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

namespace {

// One kind of subscribable object, reduced to what the loop sees: a unit that can be given
// (In rises) and taken (Out rises). Each object holds at most one unit.
struct ObjectKind {
    // Doubles as the suffix of the test name, where GoogleTest accepts only letters, digits and
    // underscores and requires each name to be unique.
    const char* name;
    void* (*alloc)();
    // Must not block: it returns false when the object is already full, just as take does when it
    // is empty.
    bool (*give)(void* object);
    bool (*take)(void* object);
    void (*subscribe)(MavoEventLoop* loop, void* object, MavoEventLoopEvent event,
                      MavoEventLoopEventCallback callback, void* context);
};

void PrintTo(const ObjectKind& kind, std::ostream* out) {
    *out << kind.name;
}

// Each alloc returns an empty object with room for one unit: one message, one byte, or a semaphore
// with maximum 1 and initial count 0. One give therefore makes it full and one take makes it
// empty, which lets a single test body serve all the kinds.
const ObjectKind kObjectKinds[] = {
    {"MessageQueue", [] { return static_cast<void*>(mavo_message_queue_alloc(1, 1)); },
     [](void* object) {
         char message = 'x';
         return mavo_message_queue_put(static_cast<MavoMessageQueue*>(object), &message, 0) == MavoStatusOk;
     },
     [](void* object) {
         char message = 0;
         return mavo_message_queue_get(static_cast<MavoMessageQueue*>(object), &message, 0) == MavoStatusOk;
     },
     [](MavoEventLoop* loop, void* object, MavoEventLoopEvent event, MavoEventLoopEventCallback callback,
        void* context) {
         mavo_event_loop_subscribe_message_queue(loop, static_cast<MavoMessageQueue*>(object), event, callback,
                                                 context);
     }},
    {"StreamBuffer", [] { return static_cast<void*>(mavo_stream_buffer_alloc(1, 1)); },
     [](void* object) {
         char byte = 'x';
         return mavo_stream_buffer_send(static_cast<MavoStreamBuffer*>(object), &byte, 1, 0) == 1;
     },
     [](void* object) {
         char byte = 0;
         return mavo_stream_buffer_receive(static_cast<MavoStreamBuffer*>(object), &byte, 1, 0) == 1;
     },
     [](MavoEventLoop* loop, void* object, MavoEventLoopEvent event, MavoEventLoopEventCallback callback,
        void* context) {
         mavo_event_loop_subscribe_stream_buffer(loop, static_cast<MavoStreamBuffer*>(object), event, callback,
                                                 context);
     }},
    {"Semaphore", [] { return static_cast<void*>(mavo_semaphore_alloc(1, 0)); },
     [](void* object) { return mavo_semaphore_release(static_cast<MavoSemaphore*>(object)) == MavoStatusOk; },
     [](void* object) { return mavo_semaphore_acquire(static_cast<MavoSemaphore*>(object), 0) == MavoStatusOk; },
     [](MavoEventLoop* loop, void* object, MavoEventLoopEvent event, MavoEventLoopEventCallback callback,
        void* context) {
         mavo_event_loop_subscribe_semaphore(loop, static_cast<MavoSemaphore*>(object), event, callback, context);
     }},
};

// State shared by the loop's thread and the peer thread; calls holds the tick offset from start at
// which each callback ran.
struct KindCase {
    const ObjectKind* kind;
    MavoEventLoop* loop;
    void* object;
    uint32_t start;
    std::vector<uint32_t> calls;
};

// Reaches the peer and the captureless callbacks, which have no other way to the state. It must be
// set before the helper starts.
KindCase* kind_case;

}  // namespace

class EventLoopObjectKind : public testing::TestWithParam<ObjectKind> {};

// In: an empty object that a peer fills at 10 wakes the loop, and the callback takes the unit.
// Out: a full object that the peer empties at 20 wakes the loop, and the callback refills it.
TEST_P(EventLoopObjectKind, LevelSubscriptionsFollowTheObjectInBothDirections) {
    const ObjectKind& kind = GetParam();
    auto result = run_on_thread([&kind] {
        // Static for the same reason as the peer below: the helper is not joined and may still be
        // returning when the body ends.
        static KindCase self;
        self = {&kind, mavo_event_loop_alloc(), kind.alloc(), mavo_get_tick(), {}};
        kind_case = &self;
        static std::function<void()> peer;
        peer = [] {
            mavo_delay_tick(10);
            EXPECT_TRUE(kind_case->kind->give(kind_case->object));
            mavo_delay_tick(10);
            EXPECT_TRUE(kind_case->kind->take(kind_case->object));
        };
        start_helper_thread(&peer);

        kind.subscribe(
            self.loop, self.object, MavoEventLoopEventIn,
            [](MavoEventLoopObject* object, void*) {
                kind_case->calls.push_back(mavo_get_tick() - kind_case->start);
                // Empties the object again, so that the give after the run succeeds.
                EXPECT_TRUE(kind_case->kind->take(object));
                mavo_event_loop_stop(kind_case->loop);
            },
            nullptr);
        mavo_event_loop_run(self.loop);
        // The object can hold one subscription in the loop, so the In one has to go before the Out
        // one is made.
        mavo_event_loop_unsubscribe(self.loop, self.object);

        // Fills the object before the Out subscription. No room is left, so the level does not
        // hold yet and the callback must wait for the peer's take at tick 20.
        EXPECT_TRUE(kind.give(self.object));
        kind.subscribe(
            self.loop, self.object, MavoEventLoopEventOut,
            [](MavoEventLoopObject* object, void*) {
                kind_case->calls.push_back(mavo_get_tick() - kind_case->start);
                EXPECT_TRUE(kind_case->kind->give(object));
                mavo_event_loop_stop(kind_case->loop);
            },
            nullptr);
        mavo_event_loop_run(self.loop);
        // One call in each direction, each in the tick in which the peer changed the object.
        EXPECT_EQ(self.calls, (std::vector<uint32_t>{10, 20}));
        mavo_event_loop_unsubscribe(self.loop, self.object);
        mavo_event_loop_free(self.loop);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventLoopObjectKind, testing::ValuesIn(kObjectKinds),
                         [](const testing::TestParamInfo<ObjectKind>& info) { return info.param.name; });
