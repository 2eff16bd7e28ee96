#pragma once

// Helpers for the board layer's tests: a device booted as far as the board's early start-up,
// with its log captured, and a body run there or on a thread once the kernel runs.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/mavo/background.h"
#include "lib/mavo/core/core.h"
#include "platform/sim/twin.h"
#include "targets/main_board/mavo_hal/mavo_hal.h"
#include "targets/main_board/src/startup.h"

namespace board_device {

inline void capture_log() {
    mavo_log_add_handler(MavoLogHandler{twin::capture_handler, nullptr});
}

// Reset as far as the scheduler: vector table, runtime, the board's early start-up. The log is
// captured straight from the runtime unless the test watches the log port itself.
inline void boot_early(bool capture = true) {
    SystemInit();
    mavo_init();
    if(capture) capture_log();
    mavo_hal_init_early();
}

// `body` before the kernel runs.
inline twin::Result before_kernel(std::function<void()> body, const twin::Options& options = {}) {
    return twin::run(
        [&body] {
            boot_early();
            body();
        },
        options);
}

// `body` on a thread of a running kernel, after the board's clock set-up (160 MHz); the run
// stops with Returned when the body is done.
inline twin::Result on_thread(std::function<void()> body, bool with_clock = true, bool capture = true,
                              const twin::Options& options = {}) {
    return twin::run(
        [&body, with_clock, capture] {
            boot_early(capture);
            static std::function<void()>* pending;
            static bool clock;
            pending = &body;
            clock = with_clock;
            twin::at_stop([](sim::Stop stop) { EXPECT_NE(stop, sim::Stop::Deadline) << "the test body did not end"; });
            MavoThread* thread = mavo_thread_alloc_ex(
                "Test", 16 * 1024,
                [](void*) -> int32_t {
                    if(clock) mavo_hal_clock_init();
                    (*pending)();
                    sim::stop(sim::Stop::Returned);
                },
                nullptr);
            mavo_thread_start(thread);
            // As the firmware's Init thread does in the end: lets threads that ended go, so a
            // join returns.
            MavoThread* background = mavo_thread_alloc_ex(
                "Background", 2048, [](void*) -> int32_t { mavo_background(); }, nullptr);
            mavo_thread_start(background);
            mavo_run();
        },
        options);
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace board_device
