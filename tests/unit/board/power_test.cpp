// Resets: the wireless module's reset pulse and the clock security handlers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_device.h"
#include "platform/cpu/cpu.h"
#include "platform/sim/core.h"
#include "platform/stm32u5/clock_model.h"
#include "platform/stm32u5/gpio_model.h"

namespace {

using board_device::before_kernel;
using board_device::on_thread;

constexpr unsigned kPortA = 0, kPortC = 2;
constexpr unsigned kResetPin = 4, kBootPin = 7;

// One entry per level change in the order seen, such as "rst-@20": name, + for high or - for low,
// then simulated milliseconds. The listeners outlive watch(), so they append to this shared list.
std::vector<std::string> edges;

// The listener keeps the bare name pointer, so callers must pass a string that outlives it, as the
// literals below do.
void watch(unsigned port, unsigned pin, const char* name) {
    stm32u5::gpio_listen(port, pin, [name](bool level) {
        edges.push_back(std::string(name) + (level ? "+" : "-") + "@" + std::to_string(sim::now() / sim::kMillisecond));
    });
}

TEST(Power, WirelessModuleResetIntoItsBootLoader) {
    auto r = on_thread([] {
        edges.clear();
        watch(kPortA, kResetPin, "rst");
        watch(kPortC, kBootPin, "boot");
        sim::Time start = sim::now();
        mavo_hal_power_reset_917(true);
        sim::Time spent = sim::now() - start;
        // 20 + 150 = 170 ms is the floor; the limit of 175 leaves 5 ms for the steps around the
        // two waits.
        EXPECT_GE(spent, 170 * sim::kMillisecond) << "20 ms in reset, 150 ms held in the boot loader";
        EXPECT_LT(spent, 175 * sim::kMillisecond);
        EXPECT_EQ(stm32u5::gpio_mode(kPortA, kResetPin), 3u) << "analog again";
        EXPECT_EQ(stm32u5::gpio_mode(kPortC, kBootPin), 3u);
        // Boot line low before reset falls; reset rises 20 ms later; boot stays low until the end.
        ASSERT_GE(edges.size(), 3u);
        // Positions are stored one higher than the index, so 0 can mean "not seen" even for the
        // first edge.
        size_t boot_low = 0, reset_low = 0, reset_high = 0;
        for(size_t i = 0; i < edges.size(); i++) {
            if(edges[i].rfind("boot-", 0) == 0 && !boot_low) boot_low = i + 1;
            if(edges[i].rfind("rst-", 0) == 0 && !reset_low) reset_low = i + 1;
            // A rise counts only after a fall, which skips one caused by setting up the pin. Later
            // rises overwrite it, so this ends as the last one.
            if(edges[i].rfind("rst+", 0) == 0 && reset_low) reset_high = i + 1;
        }
        EXPECT_TRUE(boot_low && reset_low && reset_high);
        EXPECT_LT(boot_low, reset_low);
        EXPECT_LT(reset_low, reset_high);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

// Two enters need two exits: the count goes 2, 1 (still no sleep), 0 (sleep allowed again).
TEST(Power, InsomniaCountsNest) {
    auto r = before_kernel([] {
        EXPECT_TRUE(mavo_hal_power_sleep_available());
        mavo_hal_power_insomnia_enter();
        mavo_hal_power_insomnia_enter();
        mavo_hal_power_insomnia_exit();
        EXPECT_FALSE(mavo_hal_power_sleep_available());
        mavo_hal_power_insomnia_exit();
        EXPECT_TRUE(mavo_hal_power_sleep_available());
        // An exit at count zero fails a check, so this has to be the last statement of the run.
        mavo_hal_power_insomnia_exit();
    });
    EXPECT_TRUE(r.halted()) << "one exit too many";
    EXPECT_EQ(r.crash_message, "mavo_check failed");
}

TEST(Power, HseClockFailureResetsTheSystem) {
    auto r = before_kernel([] {
        mavo_hal_interrupt_init();
        cpu_irq_enable();
        stm32u5::clock_fail_hse();
        // The failure interrupt should be taken by this point at the latest; running past the
        // barrier means that no reset happened.
        cpu_barrier();
        ADD_FAILURE() << "still running";
    });
    EXPECT_EQ(r.stop, sim::Stop::Reset);
}

TEST(Power, LseClockFailureResetsTheSystem) {
    auto r = on_thread([] {
        mavo_hal_interrupt_init();
        stm32u5::clock_fail_lse();
        cpu_barrier();
        ADD_FAILURE() << "still running";
    });
    EXPECT_EQ(r.stop, sim::Stop::Reset);
}

}  // namespace
