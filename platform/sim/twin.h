#pragma once

// The scenario harness: boots a fresh simulated device in its own process (as after a power-on
// reset, no firmware global survives from one run to the next), runs it until it halts, asks
// for a reset, has nothing left to do or reaches a virtual deadline, and hands back what
// happened. GoogleTest failures raised inside the device are reported by the calling test.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/sim/core.h"

namespace twin {

struct Options {
    sim::Time deadline = 600 * sim::kSecond;
};

struct Result {
    sim::Stop stop = sim::Stop::None;
    std::string log;            // bytes the firmware wrote through its log output
    std::string crash_message;  // the crash report's message when the device halted on one
    sim::Time elapsed = 0;      // virtual time at the end of the run
    int host_signal = 0;        // the host process died of this signal (a bug in the twin)

    bool halted() const { return stop == sim::Stop::Halted; }
};

// Runs `device_main` as the device's start-up code, in a child process.
Result run(const std::function<void()>& device_main, const Options& options = {});

// Inside the device: `check` runs in the device's process once the run has stopped, with the stop
// reason; GoogleTest failures it raises reach the calling test like any other.
void at_stop(std::function<void(sim::Stop)> check);

// Inside the device: keeps bytes as part of the run's log.
void capture(const void* data, size_t size);
// A log handler callback (data, size, context) that captures.
void capture_handler(const uint8_t* data, size_t size, void* context);

const char* stop_name(sim::Stop stop);

}  // namespace twin
