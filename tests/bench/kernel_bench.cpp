// Prints what the kernel costs on the twin in wall time: context switches, queue round trips,
// interrupts delivered, and how fast an idle device simulates virtual time. The switches and
// round trips stand beside the same number of round trips between two host threads that hand a
// turn to each other through a mutex and a condition variable (each round trip two hand-overs),
// the best of alternating repetitions of each.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/cpu/cpu.h"
#include "platform/kernel/rtos.h"
#include "platform/sim/core.h"
#include "platform/sim/twin.h"
#include "tests/bench/bench_ratio.h"

namespace {

constexpr int kRounds = 100000;
constexpr uint32_t kIdleSeconds = 3600;
constexpr uint32_t kStackWords = 512;
constexpr uint32_t kBenchIrq = CPU_EXCEPTION_IRQ0 + 3;
constexpr int kRepetitions = 5;

RtosTask tcbs[2];
uint32_t stacks[2][kStackWords];
RtosQueue queues[2];
uint8_t queue_storage[2][4 * sizeof(uint32_t)];

using Clock = std::chrono::steady_clock;
Clock::time_point started;
double elapsed_us;

void begin() {
    started = Clock::now();
}

void end() {
    elapsed_us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    twin::capture(&elapsed_us, sizeof(elapsed_us));
    sim::stop(sim::Stop::Returned);
}

// Each scenario boots a fresh device in its own process, as the tests do; returns its wall
// microseconds.
double run(void (*device_main)()) {
    twin::Result result = twin::run(device_main, {.deadline = 2 * kIdleSeconds * sim::kSecond});
    elapsed_us = 0;
    if(result.log.size() != sizeof(elapsed_us)) printf("run ended %s: %s\n", twin::stop_name(result.stop), result.log.c_str());
    if(result.log.size() == sizeof(elapsed_us)) memcpy(&elapsed_us, result.log.data(), sizeof(elapsed_us));
    return elapsed_us;
}

// The host's reference: kRounds round trips between two threads, the turn passed under a mutex
// with a condition variable each way; returns wall microseconds.
double host_ping_pong() {
    std::mutex mutex;
    std::condition_variable changed;
    bool echo_turn = false;
    std::thread echo([&] {
        std::unique_lock lock(mutex);
        for(int i = 0; i < kRounds; i++) {
            changed.wait(lock, [&] { return echo_turn; });
            echo_turn = false;
            changed.notify_one();
        }
    });
    auto start = Clock::now();
    {
        std::unique_lock lock(mutex);
        for(int i = 0; i < kRounds; i++) {
            echo_turn = true;
            changed.notify_one();
            changed.wait(lock, [&] { return !echo_turn; });
        }
    }
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    echo.join();
    return us;
}

void yielder(void*) {
    for(;;) rtos_task_yield();
}

void context_switches() {
    rtos_task_create_static(yielder, "a", kStackWords, nullptr, 5, stacks[0], &tcbs[0]);
    rtos_task_create_static([](void*) {
        begin();
        for(int i = 0; i < kRounds; i++) rtos_task_yield();  // two switches a round
        end();
    }, "b", kStackWords, nullptr, 5, stacks[1], &tcbs[1]);
    rtos_scheduler_start();
}

void queue_round_trips() {
    rtos_queue_create_static(4, sizeof(uint32_t), queue_storage[0], &queues[0]);
    rtos_queue_create_static(4, sizeof(uint32_t), queue_storage[1], &queues[1]);
    rtos_task_create_static([](void*) {
        for(;;) {
            uint32_t value;
            rtos_queue_receive(&queues[0], &value, RTOS_WAIT_FOREVER);
            rtos_queue_send(&queues[1], &value, RTOS_WAIT_FOREVER);
        }
    }, "echo", kStackWords, nullptr, 6, stacks[0], &tcbs[0]);
    rtos_task_create_static([](void*) {
        begin();
        for(uint32_t i = 0; i < kRounds; i++) {
            uint32_t value = i;
            rtos_queue_send(&queues[0], &value, RTOS_WAIT_FOREVER);
            rtos_queue_receive(&queues[1], &value, RTOS_WAIT_FOREVER);
        }
        end();
    }, "caller", kStackWords, nullptr, 5, stacks[1], &tcbs[1]);
    rtos_scheduler_start();
}

RtosQueue semaphore_record;

void interrupts() {
    rtos_semaphore_counting_create_static(1, 0, &semaphore_record);
    sim::set_handler(kBenchIrq, [] {
        int woken = 0;
        rtos_semaphore_give_from_isr(&semaphore_record, &woken);
        rtos_yield_from_isr(woken);
    });
    sim::set_priority(kBenchIrq, uint8_t(CPU_PRIORITY_FIELD(6)));
    sim::set_enabled(kBenchIrq, true);
    rtos_task_create_static([](void*) {
        begin();
        for(int i = 0; i < kRounds; i++) {
            sim::set_pending(kBenchIrq);
            rtos_semaphore_take(&semaphore_record, RTOS_WAIT_FOREVER);
        }
        end();
    }, "taker", kStackWords, nullptr, 5, stacks[0], &tcbs[0]);
    rtos_scheduler_start();
}

void idle_device() {
    rtos_task_create_static([](void*) {
        begin();
        // Wakes once a second, like a service with a 1 s tick.
        for(uint32_t i = 0; i < kIdleSeconds; i++) rtos_task_delay(1000);
        end();
    }, "ticker", kStackWords, nullptr, 5, stacks[0], &tcbs[0]);
    rtos_scheduler_start();
}

}  // namespace

int main() {
    // Alternating: the kernel's yields, the host's round trips, the kernel's queue round trips.
    double host_us = 1e300;
    double queue_us = 1e300;
    bench::Best switches = bench::best_of_alternating(kRepetitions, [] { return run(context_switches); }, [&] {
        host_us = std::min(host_us, host_ping_pong());
        queue_us = std::min(queue_us, run(queue_round_trips));
        return host_us;
    });
    double interrupt_us = 1e300;
    double idle_us = 1e300;
    for(int repetition = 0; repetition < kRepetitions; repetition++) {
        interrupt_us = std::min(interrupt_us, run(interrupts));
        idle_us = std::min(idle_us, run(idle_device));
    }
    // A yield round and a host round trip are two hand-overs each.
    const double switch_us = switches.figure / (2.0 * kRounds);
    const double host_switch_us = host_us / (2.0 * kRounds);
    const double queue_trip_us = queue_us / kRounds;
    const double host_trip_us = host_us / kRounds;
    printf("best of %d alternating runs of %d rounds each\n", kRepetitions, kRounds);
    printf("context switch:        %8.2f us wall per 1,000\n", switch_us * 1000);
    printf("queue round trip:      %8.2f us wall per 1,000\n", queue_trip_us * 1000);
    printf("interrupt delivered:   %8.2f us wall per 1,000 (each wakes a task)\n", interrupt_us / kRounds * 1000);
    printf("idle device:           %8.0f virtual s per wall s (woken once a second)\n", kIdleSeconds / (idle_us / 1e6));
    printf("host threads, mutex and condition variable: %.2f us wall per 1,000 round trips\n", host_trip_us * 1000);
    bench::print_ratio("kernel context switch / host thread hand-over", switch_us, "us", host_switch_us,
                       "us host hand-over", switch_us / host_switch_us, "none set");
    bench::print_ratio("kernel queue round trip / host condvar round trip", queue_trip_us, "us", host_trip_us,
                       "us host round trip", queue_trip_us / host_trip_us, "none set");
    return 0;
}
