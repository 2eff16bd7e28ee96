#pragma once

// Helpers for the core runtime's tests: a body run on a thread of a freshly booted device with
// its log captured, and code run inside an interrupt handler.

#include <functional>
#include <string>

#include "lib/mavo/core/core.h"
#include "platform/cpu/cpu.h"
#include "platform/sim/core.h"
#include "platform/sim/twin.h"

namespace runtime_device {

// A device interrupt that no model uses.
constexpr uint32_t kTestIrq = CPU_EXCEPTION_IRQ0 + 1;

inline void capture_log() {
    mavo_log_add_handler(MavoLogHandler{twin::capture_handler, nullptr});
}

inline MavoThread* start_thread(const char* name, std::function<void()>* body,
                                MavoThreadPriority priority = MavoThreadPriorityNormal) {
    MavoThread* thread = mavo_thread_alloc_ex(
        name, 16 * 1024,
        [](void* context) -> int32_t {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        body);
    mavo_thread_set_priority(thread, priority);
    mavo_thread_start(thread);
    return thread;
}

// Boots a device, captures its log and runs `body` on a thread named `name`.
// A run that ends without a crash must have run the body to its end, or its checks were skipped.
inline twin::Result on_thread(std::function<void()> body, const char* name = "Test") {
    return twin::run([&body, name] {
        static bool finished;
        static std::function<void()> wrapped;
        finished = false;
        wrapped = [&body] {
            body();
            finished = true;
        };
        twin::at_stop([](sim::Stop stop) {
            if(stop != sim::Stop::Halted) {
                EXPECT_TRUE(finished) << "the test body stopped before its end";
            }
        });
        mavo_init();
        capture_log();
        start_thread(name, &wrapped);
        mavo_run();
    });
}

// Runs `body` inside the handler of a device interrupt, at once.
inline void in_isr(std::function<void()> body) {
    static std::function<void()>* pending;
    pending = &body;
    sim::set_handler(kTestIrq, [] { (*pending)(); });
    sim::set_priority(kTestIrq, CPU_PRIORITY_FIELD(6));
    sim::set_enabled(kTestIrq, true);
    sim::set_pending(kTestIrq);
    cpu_barrier();
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace runtime_device
