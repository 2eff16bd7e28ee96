#pragma once

// Host side of the timers: outside devices see a timer's output channels on their pins.

#include <cstdint>
#include <functional>

#include "platform/sim/core.h"

namespace stm32u5 {

// Rises of an output channel (or its complementary output) as they reach the pin; a pin already
// high when the timer starts counts as one.
using TimerRiseListener = std::function<void()>;
void timer_listen_rises(uint32_t base, unsigned channel, bool complementary, TimerRiseListener listener);

// Bursts of pulses on an output channel: `pulses` periods of `period` from now on. Fast outputs
// (clocks) are reported this way instead of edge by edge.
using TimerBurstListener = std::function<void(unsigned pulses, sim::Time period)>;
void timer_listen_bursts(uint32_t base, unsigned channel, bool complementary, TimerBurstListener listener);

}  // namespace stm32u5
