// The kernel on the twin: scheduling, blocking objects, interrupts and virtual time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cpu/cpu.h"
#include "platform/kernel/rtos.h"
#include "platform/sim/core.h"
#include "platform/sim/twin.h"

namespace {

constexpr uint32_t kStackWords = 512;
constexpr uint32_t kTestIrq = CPU_EXCEPTION_IRQ0 + 7;

// Tasks created by a test: static control blocks and stacks, as the kernel expects.
struct TestTask {
    RtosTask tcb;
    uint32_t stack[kStackWords];
};

// The kernel keeps using a control block and stack after spawn() returns, so they live here and
// not in the test's own frame.
TestTask tasks[4];

// The index, 0 to 3, picks the slot. Two tasks of one test must not share an index, or they would
// run on the same control block and stack.
RtosTaskHandle spawn(int index, const char* name, uint32_t priority, RtosTaskFunction body,
                     void* parameter = nullptr) {
    return rtos_task_create_static(body, name, kStackWords, parameter, priority,
                                   tasks[index].stack, &tasks[index].tcb);
}

// Ends a task's part in a test: it never runs again.
void park() {
    rtos_task_suspend(nullptr);
}

// Entries read like "low@5", the text and the tick it was noted at. Nothing here clears the list
// and the tests compare it whole, so a run has to begin with it empty.
std::vector<std::string> events;

void note(const std::string& event) {
    events.push_back(event + "@" + std::to_string(rtos_tick_count()));
}

// Pending comes last, so the handler, priority and enable bit are in place by the time the
// interrupt can be taken. A kernel critical section holds back level 6 but not level 4.
void raise_test_irq(void (*handler)(), uint32_t priority_level) {
    sim::set_handler(kTestIrq, handler);
    sim::set_priority(kTestIrq, uint8_t(CPU_PRIORITY_FIELD(priority_level)));
    sim::set_enabled(kTestIrq, true);
    sim::set_pending(kTestIrq);
}

TEST(Kernel, TasksOfTwoPrioritiesInterleaveByPreemption) {
    auto result = twin::run([] {
        spawn(0, "high", 10, [](void*) {
            for(int i = 0; i < 3; i++) {
                note("high");
                rtos_task_delay(5);
            }
            // The third delay ends at tick 15, when low is due as well. High has the greater
            // priority and compares first, so "low@15" is not in the list yet.
            EXPECT_EQ((std::vector<std::string>{"high@0", "low@0", "high@5", "low@5", "high@10", "low@10"}),
                      events);
            park();
        });
        spawn(1, "low", 5, [](void*) {
            for(;;) {
                // Three ticks busy and two asleep give a period of five, so low becomes ready on
                // the same ticks as high and notes second each time.
                note("low");
                // Busy for 3 ms of virtual time, then wait for the next turn.
                sim::consume(3 * sim::kMillisecond);
                rtos_task_delay(2);
            }
        });
        rtos_scheduler_start();
    }, {.deadline = 20 * sim::kMillisecond});
    // Low loops for ever, so the run cannot go idle and ends at the 20 ms deadline.
    EXPECT_EQ(sim::Stop::Deadline, result.stop);
}

TEST(Kernel, EqualPrioritiesShareTheProcessorTickByTick) {
    twin::run([] {
        // Each turn uses up exactly one tick, and that tick hands the processor to the other task
        // of the same priority. So a notes at 0, 2 and 4, and b at 1, 3 and 5.
        auto body = [](void* name) {
            for(int i = 0; i < 3; i++) {
                note(static_cast<const char*>(name));
                sim::consume(sim::kMillisecond);
            }
            park();
        };
        spawn(0, "a", 8, body, const_cast<char*>("a"));
        spawn(1, "b", 8, body, const_cast<char*>("b"));
        // At priority 1 this task gets the processor only once a and b have both parked, so the
        // list is complete without any delay.
        spawn(2, "check", 1, [](void*) {
            EXPECT_EQ((std::vector<std::string>{"a@0", "b@1", "a@2", "b@3", "a@4", "b@5"}), events);
            park();
        });
        rtos_scheduler_start();
    });
}

RtosQueue mutex_record;
RtosQueueHandle mutex;

// High and medium go to sleep first, so low can take the mutex at tick 0. High wakes at tick 1 and
// blocks on it, which lifts low from 3 to 9. Medium is ready at tick 2 but has only 6, so it waits
// until low gives the mutex back at tick 3.
TEST(Kernel, MutexHolderInheritsThePriorityOfItsWaiter) {
    twin::run([] {
        mutex = rtos_mutex_create_static(&mutex_record);
        spawn(0, "low", 3, [](void*) {
            ASSERT_TRUE(rtos_semaphore_take(mutex, 0));
            rtos_task_delay(1);  // high wakes and blocks on the mutex meanwhile
            EXPECT_EQ(9u, rtos_task_priority_get(nullptr));
            note("low works");
            sim::consume(2 * sim::kMillisecond);  // medium is ready but must not run
            note("low gives");
            rtos_semaphore_give(mutex);
            // Giving the mutex drops low to 3 and high preempts it at once. This line is reached
            // only after high and medium have parked, which is why "low back" comes last.
            EXPECT_EQ(3u, rtos_task_priority_get(nullptr));
            note("low back");
            park();
        });
        spawn(1, "medium", 6, [](void*) {
            rtos_task_delay(2);
            note("medium");
            park();
        });
        spawn(2, "high", 9, [](void*) {
            rtos_task_delay(1);
            note("high waits");
            EXPECT_TRUE(rtos_semaphore_take(mutex, RTOS_WAIT_FOREVER));
            note("high has it");
            rtos_semaphore_give(mutex);
            park();
        });
        spawn(3, "check", 1, [](void*) {
            // The last expected event falls at tick 3, so by tick 100 the list has settled.
            rtos_task_delay(100);
            EXPECT_EQ((std::vector<std::string>{"high waits@1", "low works@1", "low gives@3", "high has it@3",
                                                "medium@3", "low back@3"}),
                      events);
            park();
        });
        rtos_scheduler_start();
    });
}

TEST(Kernel, RecursiveMutexCountsItsTakes) {
    twin::run([] {
        mutex = rtos_mutex_recursive_create_static(&mutex_record);
        spawn(0, "owner", 5, [](void*) {
            EXPECT_TRUE(rtos_mutex_take_recursive(mutex, 0));
            EXPECT_TRUE(rtos_mutex_take_recursive(mutex, 0));
            EXPECT_TRUE(rtos_mutex_give_recursive(mutex));
            // Two takes need two gives: after the first the owner still holds the mutex, after the
            // second nobody does, and a third has nothing to release and fails.
            EXPECT_EQ(rtos_task_current(), rtos_mutex_holder(mutex));
            EXPECT_TRUE(rtos_mutex_give_recursive(mutex));
            EXPECT_EQ(nullptr, rtos_mutex_holder(mutex));
            EXPECT_FALSE(rtos_mutex_give_recursive(mutex));
            park();
        });
        rtos_scheduler_start();
    });
}

RtosQueue queue_record;
uint8_t queue_storage[4 * sizeof(uint32_t)];
RtosQueueHandle queue;

TEST(Kernel, AThirtySecondTimeoutCostsNoWallTime) {
    auto result = twin::run([] {
        queue = rtos_queue_create_static(4, sizeof(uint32_t), queue_storage, &queue_record);
        spawn(0, "waiter", 5, [](void*) {
            uint32_t item;
            // Nothing is ever sent, so the wait runs its full 30000 ticks. A tick is 1 ms of
            // virtual time, hence the 30 seconds checked below.
            EXPECT_FALSE(rtos_queue_receive(queue, &item, 30000));
            EXPECT_EQ(30000u, rtos_tick_count());
            park();
        });
        rtos_scheduler_start();
    });
    // With the only task parked and no event due, the twin has nothing left to run and stops as
    // Idle, not at a deadline.
    EXPECT_EQ(sim::Stop::Idle, result.stop);
    EXPECT_EQ(30 * sim::kSecond, result.elapsed);
}

TEST(Kernel, TicklessIdleJumpsWithoutTickInterrupts) {
    twin::run([] {
        spawn(0, "sleeper", 5, [](void*) {
            uint64_t before = sim::interrupts_taken();
            rtos_task_delay(10000);
            EXPECT_EQ(10000u, rtos_tick_count());
            // One interrupt for each tick would make about 10000 here. Fewer than 10 shows that
            // the idle time is skipped in long steps.
            EXPECT_LT(sim::interrupts_taken() - before, 10u);
            park();
        });
        rtos_scheduler_start();
    });
}

TEST(Kernel, QueueFullAndEmptyHonourTimeouts) {
    twin::run([] {
        queue = rtos_queue_create_static(4, sizeof(uint32_t), queue_storage, &queue_record);
        spawn(0, "user", 5, [](void*) {
            for(uint32_t i = 0; i < 4; i++) EXPECT_TRUE(rtos_queue_send(queue, &i, 0));
            uint32_t extra = 99;
            // A wait of 0 fails at once and leaves the clock at 0; the next send waits its 10
            // ticks and fails at tick 10. Neither may leave the 99 behind, so the loop below still
            // reads 0, 1, 2, 3 in order.
            EXPECT_FALSE(rtos_queue_send(queue, &extra, 0));
            EXPECT_FALSE(rtos_queue_send(queue, &extra, 10));
            EXPECT_EQ(10u, rtos_tick_count());
            for(uint32_t i = 0; i < 4; i++) {
                uint32_t item = 0;
                EXPECT_TRUE(rtos_queue_receive(queue, &item, 0));
                EXPECT_EQ(i, item);
            }
            EXPECT_EQ(4u, rtos_queue_spaces_available(queue));
            park();
        });
        rtos_scheduler_start();
    });
}

RtosStreamBuffer stream_record;
// One byte more than the buffer can hold: of these 17 bytes 16 are usable, as
// StreamBufferHoldsItsSizeAndNoMore checks.
uint8_t stream_storage[17];
RtosStreamBufferHandle stream;

void uart_like_isr() {
    static const char text[] = "ping";
    int woken = 0;
    // IPSR is nonzero only inside an exception handler, so this proves that the code runs as an
    // interrupt and not as a plain call.
    EXPECT_NE(0u, cpu_get_ipsr());
    rtos_stream_buffer_send_from_isr(stream, text, 4, &woken);
    // Passing on what the send reported lets the kernel switch to the reader as the interrupt
    // ends.
    rtos_yield_from_isr(woken);
}

TEST(Kernel, AnInterruptFromADeviceModelWakesATaskThroughAStreamBuffer) {
    twin::run([] {
        // The trigger level is 4, the length of "ping", so the single send from the interrupt is
        // enough to wake the reader.
        stream = rtos_stream_buffer_create_static(sizeof(stream_storage), 4, stream_storage, &stream_record);
        // The device model: bytes arrive 250 ms after power-on.
        sim::schedule_at(250 * sim::kMillisecond, [] { raise_test_irq(uart_like_isr, 6); });
        spawn(0, "reader", 5, [](void*) {
            // Zeroed and longer than the four bytes received, so the text is terminated for the
            // string comparison.
            char buffer[8] = {};
            size_t got = rtos_stream_buffer_receive(stream, buffer, sizeof(buffer), RTOS_WAIT_FOREVER);
            EXPECT_EQ(4u, got);
            EXPECT_STREQ("ping", buffer);
            EXPECT_EQ(250u, rtos_tick_count());
            park();
        });
        rtos_scheduler_start();
    });
}

TEST(Kernel, StreamBufferHoldsItsSizeAndNoMore) {
    twin::run([] {
        stream = rtos_stream_buffer_create_static(sizeof(stream_storage), 1, stream_storage, &stream_record);
        spawn(0, "writer", 5, [](void*) {
            uint8_t data[20] = {};
            EXPECT_EQ(16u, rtos_stream_buffer_send(stream, data, 16, 0));
            // The buffer is full and the wait is 0, so the send takes nothing and returns at once;
            // the 16 bytes already held stay.
            EXPECT_EQ(0u, rtos_stream_buffer_send(stream, data, 1, 0));
            EXPECT_EQ(16u, rtos_stream_buffer_bytes_available(stream));
            park();
        });
        rtos_scheduler_start();
    });
}

int interrupt_runs;

TEST(Kernel, InterruptsPreemptTasksButWaitForCriticalSections) {
    twin::run([] {
        spawn(0, "worker", 5, [](void*) {
            raise_test_irq([] { interrupt_runs++; }, 6);
            // Taken at the next point where the task touches the kernel.
            rtos_tick_count();
            EXPECT_EQ(1, interrupt_runs);

            rtos_critical_enter();
            // The interrupt stays pending through the critical section: the tick count call is a
            // point where it could be taken, yet the counter stays at 1. Leaving the section lets
            // it in, and the counter reaches 2.
            sim::set_pending(kTestIrq);
            rtos_tick_count();
            EXPECT_EQ(1, interrupt_runs);
            rtos_critical_exit();
            EXPECT_EQ(2, interrupt_runs);

            // Above the kernel's mask an interrupt still gets through.
            rtos_critical_enter();
            // A lower level is more urgent. Level 4 is outside what the critical section masks, so
            // the handler runs before the exit and the counter is already 3.
            sim::set_priority(kTestIrq, uint8_t(CPU_PRIORITY_FIELD(4)));
            sim::set_pending(kTestIrq);
            rtos_tick_count();
            EXPECT_EQ(3, interrupt_runs);
            rtos_critical_exit();
            park();
        });
        rtos_scheduler_start();
    });
}

RtosEventGroup group_record;
RtosEventGroupHandle group;

TEST(Kernel, EventGroupWaitsForAllOrAnyAndClearsOnExit) {
    twin::run([] {
        group = rtos_event_group_create_static(&group_record);
        spawn(0, "waiter", 6, [](void*) {
            // Waits for both bits of 0x3 and clears them on the way out. The setter's first 0x5
            // brings only bit 0 of the pair, so the wait goes on until 0x2 arrives at tick 5.
            uint32_t bits = rtos_event_group_wait_bits(group, 0x3, 1, 1, RTOS_WAIT_FOREVER);
            // The result is the value that ended the wait, taken before the clearing: 0x5 | 0x2 =
            // 0x7. Only the awaited bits are then cleared, which leaves 0x4.
            EXPECT_EQ(0x7u, bits);
            EXPECT_EQ(0x4u, rtos_event_group_get_bits(group));
            EXPECT_EQ(5u, rtos_tick_count());
            // This time either bit would do, but both were cleared. The wait of 0 ends at once and
            // answers the current bits, 0x4, so a caller must test the result to tell a timeout.
            EXPECT_EQ(0x4u, rtos_event_group_wait_bits(group, 0x3, 1, 0, 0));
            park();
        });
        spawn(1, "setter", 5, [](void*) {
            rtos_event_group_set_bits(group, 0x5);
            rtos_task_delay(5);
            rtos_event_group_set_bits(group, 0x2);
            park();
        });
        rtos_scheduler_start();
    });
}

RtosTimer timer_record;

TEST(Kernel, SoftwareTimersRunOnTheTimerTask) {
    twin::run([] {
        rtos_timer_create_static("t", 100, 1, nullptr, [](RtosTimer*) {
            EXPECT_STREQ("TimersSrv", rtos_task_name(nullptr));
            note("tick");
            // The size is read after the note, so the third tick stops the timer. The callback
            // runs on the timer task and must not block there, hence the wait of 0.
            if(events.size() == 3) rtos_timer_stop(&timer_record, 0);
        }, &timer_record);
        spawn(0, "starter", 5, [](void*) {
            rtos_timer_start(&timer_record, RTOS_WAIT_FOREVER);
            // A timer still running would have ticked about ten times by tick 1000, so exactly
            // three entries show that the stop took effect.
            rtos_task_delay(1000);
            EXPECT_EQ((std::vector<std::string>{"tick@100", "tick@200", "tick@300"}), events);
            park();
        });
        rtos_scheduler_start();
    });
}

TEST(Kernel, NotificationSlotsAreIndependent) {
    twin::run([] {
        // Static because the notifier's body is a plain function pointer and cannot capture. It is
        // set before the scheduler starts, so the notifier finds it filled in.
        static RtosTaskHandle waiter;
        waiter = spawn(0, "waiter", 6, [](void*) {
            uint32_t value = 0;
            // The 0x1 sent to slot 1 at tick 0 does not end this wait on slot 2; only the 0x10 at
            // tick 3 does. Slot 1 has kept its value meanwhile, so the next wait succeeds without
            // waiting.
            EXPECT_TRUE(rtos_notify_wait(2, 0, 0xFF, &value, RTOS_WAIT_FOREVER));
            EXPECT_EQ(0x10u, value);
            EXPECT_EQ(3u, rtos_tick_count());
            EXPECT_TRUE(rtos_notify_wait(1, 0, 0, &value, 0));
            EXPECT_EQ(0x1u, value);
            // Slot 0 is never notified, so the wait times out after 7 ticks, at 3 + 7 = 10.
            EXPECT_FALSE(rtos_notify_wait(0, 0, 0, &value, 7));
            EXPECT_EQ(10u, rtos_tick_count());
            park();
        });
        spawn(1, "notifier", 5, [](void*) {
            rtos_notify(waiter, 1, 0x1);
            rtos_task_delay(3);
            rtos_notify(waiter, 2, 0x10);
            park();
        });
        rtos_scheduler_start();
    });
}

}  // namespace

namespace {

// A task that would block with the scheduler suspended could never be switched away from: every
// blocking call then ends in the kernel's assertion, before it blocks.
TEST(Kernel, BlockingWhileTheSchedulerIsSuspendedIsAnAssertion) {
    using Blocking = void (*)();
    static const Blocking kBlockingCalls[] = {
        [] { rtos_task_delay(1); },
        [] {
            static RtosQueue record;
            static uint8_t storage[4];
            uint8_t item;
            // The queue has just been created and is empty, so the receive would have to block.
            rtos_queue_receive(rtos_queue_create_static(1, 4, storage, &record), &item, 5);
        },
        [] { rtos_notify_wait(1, 0, 0, nullptr, RTOS_WAIT_FOREVER); },
    };
    for(Blocking blocking : kBlockingCalls) {
        // The task body must convert to a plain function pointer and cannot capture the loop
        // variable, but it can reach a static.
        static Blocking current;
        current = blocking;
        auto result = twin::run([] {
            spawn(0, "suspender", 5, [](void*) {
                rtos_scheduler_suspend();
                current();
                // Reached only if the call came back. The checks below want this word absent from
                // the log, which shows that the assertion struck inside the call.
                twin::capture("returned", 8);
                park();
            });
            rtos_scheduler_start();
        });
        EXPECT_EQ(sim::Stop::Halted, result.stop);
        EXPECT_NE(result.log.find("kernel assertion"), std::string::npos) << result.log;
        EXPECT_EQ(result.log.find("returned"), std::string::npos) << result.log;
    }
}

TEST(Kernel, MutexesWorkBeforeTheSchedulerStarts) {
    twin::run([] {
        // No task exists and the scheduler is never started in this run, so the waits are 0. A
        // plain mutex refuses a second take, and a second give once it is free.
        mutex = rtos_mutex_create_static(&mutex_record);
        EXPECT_TRUE(rtos_semaphore_take(mutex, 0));
        EXPECT_FALSE(rtos_semaphore_take(mutex, 0));
        EXPECT_TRUE(rtos_semaphore_give(mutex));
        EXPECT_FALSE(rtos_semaphore_give(mutex));

        static RtosQueue recursive_record;
        RtosQueueHandle recursive = rtos_mutex_recursive_create_static(&recursive_record);
        EXPECT_FALSE(rtos_mutex_give_recursive(recursive));
        EXPECT_TRUE(rtos_mutex_take_recursive(recursive, 0));
        EXPECT_TRUE(rtos_mutex_take_recursive(recursive, 0));
        EXPECT_TRUE(rtos_mutex_give_recursive(recursive));
        EXPECT_TRUE(rtos_mutex_give_recursive(recursive));
        // A count of 1 means free: the two gives have balanced the two takes, and the refused give
        // before them left no trace.
        EXPECT_EQ(1u, rtos_semaphore_count(recursive));
    });
}

}  // namespace
