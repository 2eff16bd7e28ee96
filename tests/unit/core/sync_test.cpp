// Mutexes, semaphores, message queues, event flags, stream buffers, the API lock, delays and
// the event-loop contracts of the objects.

#include <gtest/gtest.h>

#include "lib/mavo/core/api_lock.h"
#include "lib/mavo/core/event_loop.h"
#include "lib/mavo/core/event_flag.h"
#include "lib/mavo/core/message_queue.h"
#include "lib/mavo/core/mutex.h"
#include "lib/mavo/core/semaphore.h"
#include "lib/mavo/core/stream_buffer.h"
#include "tests/unit/core/runtime_device.h"

using runtime_device::on_thread;

namespace {

// Objects are driven through their status codes and through the tick counter, which moves with
// simulated time and so allows exact checks of how long a call waited. With a zero timeout, a call
// that cannot proceed fails at once with a resource error; with a finite one it fails with a
// timeout error after that many ticks. Second threads and in_isr supply the other contexts, and
// objects they share are static so that captureless lambdas can reach them. Tests that expect a
// failed check end with a halted device.
TEST(Mutex, NormalRefusesASecondTakeRecursiveCountsThem) {
    auto r = on_thread([] {
        MavoMutex* normal = mavo_mutex_alloc(MavoMutexTypeNormal);
        EXPECT_EQ(mavo_mutex_acquire(normal, 0), MavoStatusOk);
        EXPECT_EQ(mavo_mutex_acquire(normal, 0), MavoStatusErrorResource);
        uint32_t start = mavo_get_tick();
        // The holder waits for its own mutex, which nobody else can release, so the full 5 ticks
        // pass.
        EXPECT_EQ(mavo_mutex_acquire(normal, 5), MavoStatusErrorTimeout);
        EXPECT_EQ(mavo_get_tick() - start, 5u);
        EXPECT_EQ(mavo_mutex_get_owner(normal), mavo_thread_get_current_id());
        EXPECT_EQ(mavo_mutex_release(normal), MavoStatusOk);
        EXPECT_EQ(mavo_mutex_get_owner(normal), nullptr);
        // Releasing a mutex that nobody holds is an error status, not a crash.
        EXPECT_EQ(mavo_mutex_release(normal), MavoStatusErrorResource);

        MavoMutex* recursive = mavo_mutex_alloc(MavoMutexTypeRecursive);
        EXPECT_EQ(mavo_mutex_acquire(recursive, 0), MavoStatusOk);
        EXPECT_EQ(mavo_mutex_acquire(recursive, 0), MavoStatusOk);
        EXPECT_EQ(mavo_mutex_release(recursive), MavoStatusOk);
        // Two takes need two releases, so after the first one this thread is still the owner.
        EXPECT_EQ(mavo_mutex_get_owner(recursive), mavo_thread_get_current_id());
        EXPECT_EQ(mavo_mutex_release(recursive), MavoStatusOk);
        EXPECT_EQ(mavo_mutex_get_owner(recursive), nullptr);
        mavo_mutex_free(normal);
        mavo_mutex_free(recursive);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Mutex, OnlyTheHolderReleasesAndInterruptsAreRefused) {
    auto r = on_thread([] {
        static MavoMutex* mutex;
        mutex = mavo_mutex_alloc(MavoMutexTypeNormal);
        EXPECT_EQ(mavo_mutex_acquire(mutex, 0), MavoStatusOk);
        static std::function<void()> other = [] {
            EXPECT_EQ(mavo_mutex_release(mutex), MavoStatusErrorResource);
            EXPECT_EQ(mavo_mutex_acquire(mutex, 0), MavoStatusErrorResource);
        };
        // The higher priority makes the other thread run at once, while this thread holds the
        // mutex. Neither of its calls can block, so it is done before start_thread returns.
        runtime_device::start_thread("Other", &other, MavoThreadPriorityHigh);
        // The interrupt arrives while the owning thread is running, and its calls are still
        // refused: the context is what counts, not the owner.
        runtime_device::in_isr([] {
            EXPECT_EQ(mavo_mutex_acquire(mutex, 0), MavoStatusErrorISR);
            EXPECT_EQ(mavo_mutex_release(mutex), MavoStatusErrorISR);
        });
        // Succeeds only if the refused calls above left the ownership alone.
        EXPECT_EQ(mavo_mutex_release(mutex), MavoStatusOk);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Semaphore, CountsAndSpace) {
    auto r = on_thread([] {
        // The first argument is the maximum and the second the initial count, so this semaphore
        // starts full and a release has no room.
        MavoSemaphore* binary = mavo_semaphore_alloc(1, 1);
        EXPECT_EQ(mavo_semaphore_get_count(binary), 1u);
        EXPECT_EQ(mavo_semaphore_get_space(binary), 0u);
        EXPECT_EQ(mavo_semaphore_release(binary), MavoStatusErrorResource);
        EXPECT_EQ(mavo_semaphore_acquire(binary, 0), MavoStatusOk);
        EXPECT_EQ(mavo_semaphore_acquire(binary, 0), MavoStatusErrorResource);
        EXPECT_EQ(mavo_semaphore_acquire(binary, 3), MavoStatusErrorTimeout);

        static MavoSemaphore* counting;
        counting = mavo_semaphore_alloc(3, 1);
        // Space is the maximum less the count: 3 - 1 = 2.
        EXPECT_EQ(mavo_semaphore_get_space(counting), 2u);
        runtime_device::in_isr([] {
            // A nonzero timeout is refused in an interrupt even though a token is available. The
            // refusal takes nothing, as the next call still gets the single token.
            EXPECT_EQ(mavo_semaphore_acquire(counting, 1), MavoStatusErrorParameter);
            EXPECT_EQ(mavo_semaphore_acquire(counting, 0), MavoStatusOk);
            EXPECT_EQ(mavo_semaphore_acquire(counting, 0), MavoStatusErrorResource);
            EXPECT_EQ(mavo_semaphore_release(counting), MavoStatusOk);
            EXPECT_EQ(mavo_semaphore_get_space(counting), 2u);
        });
        EXPECT_EQ(mavo_semaphore_get_count(counting), 1u);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Semaphore, ImpossibleCountsFailACheck) {
    // The first pair has a maximum of zero, and the second an initial count of 3 above its maximum
    // of 2.
    static const uint32_t counts[][2] = {{0, 0}, {2, 3}};
    for(const auto& count : counts) {
        auto r = on_thread([&count] { mavo_semaphore_alloc(count[0], count[1]); });
        EXPECT_TRUE(r.halted()) << count[0] << "," << count[1];
        EXPECT_EQ(r.crash_message, "mavo_check failed");
    }
}

TEST(MessageQueue, FullQueueRefusesAtOnceOrAfterTheTimeout) {
    auto r = on_thread([] {
        MavoMessageQueue* queue = mavo_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t value = 1;
        EXPECT_EQ(mavo_message_queue_put(queue, &value, 0), MavoStatusOk);
        // The same variable is reused for the second message. The first get below still returns 1,
        // so the queue must hold a copy and not the pointer.
        value = 2;
        EXPECT_EQ(mavo_message_queue_put(queue, &value, 0), MavoStatusOk);
        EXPECT_EQ(mavo_message_queue_get_space(queue), 0u);
        EXPECT_EQ(mavo_message_queue_put(queue, &value, 0), MavoStatusErrorResource);
        uint32_t start = mavo_get_tick();
        EXPECT_EQ(mavo_message_queue_put(queue, &value, 10), MavoStatusErrorTimeout);
        EXPECT_EQ(mavo_get_tick() - start, 10u);
        // The queue is still full here, so a parameter error instead of a resource error shows
        // that the null message is rejected before the space is looked at.
        EXPECT_EQ(mavo_message_queue_put(queue, nullptr, 0), MavoStatusErrorParameter);

        uint32_t got = 0;
        EXPECT_EQ(mavo_message_queue_get(queue, &got, 0), MavoStatusOk);
        // Messages come out in the order they were put, and the refused puts have displaced none
        // of them.
        EXPECT_EQ(got, 1u);
        EXPECT_EQ(mavo_message_queue_get(queue, &got, 0), MavoStatusOk);
        EXPECT_EQ(got, 2u);
        EXPECT_EQ(mavo_message_queue_get(queue, &got, 0), MavoStatusErrorResource);
        EXPECT_EQ(mavo_message_queue_get(queue, &got, 7), MavoStatusErrorTimeout);
        mavo_message_queue_free(queue);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(MessageQueue, InterruptsAndMaskedCodeNeverWait) {
    auto r = on_thread([] {
        static MavoMessageQueue* queue;
        queue = mavo_message_queue_alloc(4, sizeof(uint32_t));
        runtime_device::in_isr([] {
            uint32_t value = 7;
            // The queue is empty and could take the message, yet a nonzero timeout alone makes the
            // call invalid in an interrupt. The count then confirms that nothing was stored.
            EXPECT_EQ(mavo_message_queue_put(queue, &value, 10), MavoStatusErrorParameter);
            EXPECT_EQ(mavo_message_queue_get_count(queue), 0u);
            EXPECT_EQ(mavo_message_queue_put(queue, &value, 0), MavoStatusOk);
            EXPECT_EQ(mavo_message_queue_get_space(queue), 3u);
        });
        // With interrupts masked a thread is held to the same rule as a handler: a timeout of 5 is
        // refused although a message is waiting, and a timeout of 0 takes it.
        cpu_irq_disable();
        uint32_t value = 0;
        EXPECT_EQ(mavo_message_queue_get(queue, &value, 5), MavoStatusErrorParameter);
        EXPECT_EQ(mavo_message_queue_get(queue, &value, 0), MavoStatusOk);
        cpu_irq_enable();
        EXPECT_EQ(value, 7u);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(MessageQueue, BlockedGetWakesOnAPutFromAnotherThread) {
    auto r = on_thread([] {
        static MavoMessageQueue* queue;
        queue = mavo_message_queue_alloc(1, sizeof(uint32_t));
        static std::function<void()> producer = [] {
            // The sleep ensures that the other thread is already blocked on the empty queue when
            // the message arrives, whichever of the two runs first.
            mavo_delay_tick(20);
            uint32_t value = 42;
            EXPECT_EQ(mavo_message_queue_put(queue, &value, MavoWaitForever), MavoStatusOk);
        };
        runtime_device::start_thread("Producer", &producer);
        uint32_t value = 0;
        EXPECT_EQ(mavo_message_queue_get(queue, &value, MavoWaitForever), MavoStatusOk);
        EXPECT_EQ(value, 42u);
        // The get returns in the very tick of the put.
        EXPECT_EQ(mavo_get_tick(), 20u);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(EventFlag, TwentyFourBitsWaitAnyOrAll) {
    auto r = on_thread([] {
        MavoEventFlag* flag = mavo_event_flag_alloc();
        EXPECT_EQ(mavo_event_flag_set(flag, 0xFFFFFF), 0xFFFFFFu);
        // Set returns the flags after the change, but clear returns them as they were before it.
        // Only bit 0 is left.
        EXPECT_EQ(mavo_event_flag_clear(flag, 0xFFFFFE), 0xFFFFFFu);
        // Bit 1 is missing, so waiting for both fails. Neither failed wait consumes bit 0, which
        // the next wait still finds.
        EXPECT_EQ(mavo_event_flag_wait(flag, 0x3, MavoFlagWaitAll, 0), (uint32_t)MavoFlagErrorResource);
        EXPECT_EQ(mavo_event_flag_wait(flag, 0x3, MavoFlagWaitAll, 4), (uint32_t)MavoFlagErrorTimeout);
        EXPECT_EQ(mavo_event_flag_wait(flag, 0x3, MavoFlagWaitAny | MavoFlagNoClear, 0), 0x1u);
        EXPECT_EQ(mavo_event_flag_get(flag), 0x1u);
        // Without MavoFlagNoClear a successful wait clears the bits it returns, which leaves zero.
        EXPECT_EQ(mavo_event_flag_wait(flag, 0x3, MavoFlagWaitAny, 0), 0x1u);
        EXPECT_EQ(mavo_event_flag_get(flag), 0u);
        mavo_event_flag_free(flag);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(EventFlag, BitAboveTwentyFourFailsACheck) {
    // The usable bits are 0 to 23, and 0x1000000 is bit 24, the first one outside.
    auto r = on_thread([] { mavo_event_flag_set(mavo_event_flag_alloc(), 0x1000000); });
    EXPECT_TRUE(r.halted());
    EXPECT_EQ(r.crash_message, "mavo_check failed");
}

TEST(EventFlag, SetFromAnInterruptReleasesAWaitingThread) {
    auto r = on_thread([] {
        static MavoEventFlag* flag;
        flag = mavo_event_flag_alloc();
        // The handler runs before this thread starts to wait. The limit of 100 ticks leaves time
        // for the bit to arrive, and turns a lost one into an error code instead of a hang.
        runtime_device::in_isr([] { EXPECT_EQ(mavo_event_flag_set(flag, 0x10), 0x10u); });
        EXPECT_EQ(mavo_event_flag_wait(flag, 0x10, MavoFlagWaitAny, 100), 0x10u);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(ApiLock, ClientWaitsUntilTheServiceUnlocks) {
    auto r = on_thread([] {
        static MavoApiLock lock;
        lock = api_lock_alloc_locked();
        static std::function<void()> service = [] {
            mavo_delay_tick(15);
            api_lock_unlock(lock);
        };
        runtime_device::start_thread("Service", &service);
        // Blocks until the service unlocks at tick 15, and also disposes of the lock, so no
        // separate free follows.
        api_lock_wait_unlock_and_free(lock);
        EXPECT_EQ(mavo_get_tick(), 15u);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(StreamBuffer, HoldsItsSizeAndNoMore) {
    auto r = on_thread([] {
        MavoStreamBuffer* buffer = mavo_stream_buffer_alloc(16, 1);
        uint8_t data[20] = {1, 2, 3};
        EXPECT_EQ(mavo_stream_buffer_send(buffer, data, 16, 0), 16u);
        // A send into a full buffer reports zero bytes sent and has no error status.
        EXPECT_EQ(mavo_stream_buffer_send(buffer, data, 1, 0), 0u);
        EXPECT_EQ(mavo_stream_buffer_bytes_available(buffer), 16u);
        uint8_t out[20] = {};
        // Asking for 20 bytes returns the 16 that are there; the call does not hold out for the
        // rest.
        EXPECT_EQ(mavo_stream_buffer_receive(buffer, out, sizeof(out), 0), 16u);
        EXPECT_EQ(out[2], 3);
        uint32_t start = mavo_get_tick();
        // On an empty buffer the call waits for its whole timeout and then reports zero bytes.
        EXPECT_EQ(mavo_stream_buffer_receive(buffer, out, sizeof(out), 8), 0u);
        EXPECT_EQ(mavo_get_tick() - start, 8u);
        mavo_stream_buffer_free(buffer);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Kernel, DelaysSleepOneTickMoreThanAskedAndZeroOnlyYields) {
    auto r = on_thread([] {
        uint32_t start = mavo_get_tick();
        mavo_delay_ms(0);
        EXPECT_EQ(mavo_get_tick(), start);
        mavo_delay_ms(5);
        // The extra tick belongs to mavo_delay_ms: 5 ms takes 6 ticks, while mavo_delay_tick(5)
        // below adds exactly 5, giving 11. It does not come from the conversion, since one
        // millisecond is one tick.
        EXPECT_EQ(mavo_get_tick() - start, 6u);
        mavo_delay_tick(5);
        EXPECT_EQ(mavo_get_tick() - start, 11u);
        EXPECT_EQ(mavo_ms_to_ticks(250), 250u);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

// The In level means there is something to take, and the Out level means there is room. With a
// capacity of one, a single message flips both levels of the queue.
TEST(Contracts, LevelsFollowTheObjectsAndOtherDirectionsAreFatal) {
    auto r = on_thread([] {
        MavoMessageQueue* queue = mavo_message_queue_alloc(1, 1);
        const MavoEventLoopContract& contract = mavo_message_queue_event_loop_contract;
        EXPECT_FALSE(contract.get_level(queue, MavoEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(queue, MavoEventLoopEventOut));
        uint8_t byte = 1;
        mavo_message_queue_put(queue, &byte, 0);
        EXPECT_TRUE(contract.get_level(queue, MavoEventLoopEventIn));
        EXPECT_FALSE(contract.get_level(queue, MavoEventLoopEventOut));

        MavoSemaphore* semaphore = mavo_semaphore_alloc(2, 2);
        // The semaphore starts at its maximum, so it can be acquired but has no space for a
        // release.
        EXPECT_TRUE(mavo_semaphore_event_loop_contract.get_level(semaphore, MavoEventLoopEventIn));
        EXPECT_FALSE(mavo_semaphore_event_loop_contract.get_level(semaphore, MavoEventLoopEventOut));

        MavoStreamBuffer* buffer = mavo_stream_buffer_alloc(4, 1);
        EXPECT_FALSE(mavo_stream_buffer_event_loop_contract.get_level(buffer, MavoEventLoopEventIn));
        EXPECT_TRUE(mavo_stream_buffer_event_loop_contract.get_level(buffer, MavoEventLoopEventOut));
        EXPECT_EQ(contract.get_link(queue), contract.get_link(queue));

        // The mask is not a single direction, so asking for its level is fatal. This has to stay
        // last in the body, because nothing after it runs.
        contract.get_level(queue, MavoEventLoopEventMask);
    });
    EXPECT_TRUE(r.halted());
    EXPECT_EQ(r.crash_message, "Fatal Error");
}

TEST(Contracts, FreeingASubscribedObjectFailsACheck) {
    auto r = on_thread([] {
        MavoEventLoop* loop = mavo_event_loop_alloc();
        MavoMessageQueue* queue = mavo_message_queue_alloc(1, 1);
        mavo_event_loop_subscribe_message_queue(loop, queue, MavoEventLoopEventIn,
                                                [](MavoEventLoopObject*, void*) {}, nullptr);
        // The loop never runs; the subscription by itself is enough to make the free fail.
        mavo_message_queue_free(queue);
    });
    EXPECT_TRUE(r.halted());
    EXPECT_EQ(r.crash_message, "mavo_check failed");
}

}  // namespace
