// The DMA channel pool and the pin-interrupt table.

#include <gtest/gtest.h>

#include "board_device.h"
#include "platform/cpu/cpu.h"
#include "platform/stm32u5/gpio_model.h"

namespace {

using board_device::before_kernel;

// Draining the pool shows both its order and its end: channels come out from 11 down to 0, the
// next request is refused, and a channel that is given back can be had again.
TEST(Dma, PoolHandsOutElevenDownToZero) {
    auto r = before_kernel([] {
        uint32_t channel = 99;
        // The decrement sits in the condition, so the body sees 11 first and 0 last, and the
        // unsigned counter is not used after it wraps.
        for(uint32_t expected = 12; expected-- > 0;) {
            ASSERT_TRUE(mavo_hal_dma_allocate_gpdma_channel(&channel));
            EXPECT_EQ(channel, expected);
            EXPECT_EQ(mavo_hal_dma_get_gpdma_interrupt_id(channel),
                      MavoHalInterruptId(MavoHalInterruptIdGPDMA1Channel0 + expected));
        }
        EXPECT_FALSE(mavo_hal_dma_allocate_gpdma_channel(&channel)) << "12 to 15 are not in the pool";
        // Channel 7 is now the only free one, so the next allocation has a single possible answer.
        mavo_hal_dma_free_gpdma_channel(7);
        ASSERT_TRUE(mavo_hal_dma_allocate_gpdma_channel(&channel));
        EXPECT_EQ(channel, 7u);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Dma, InterruptIdOfAFreeOrUnknownChannelCrashes) {
    // Channel 5 belongs to the pool but has not been allocated here, while 16 lies past the last
    // channel. A crash ends the run, so each value gets a boot of its own.
    for(uint32_t channel : {5u, 16u}) {
        auto r = before_kernel([channel] { mavo_hal_dma_get_gpdma_interrupt_id(channel); });
        EXPECT_TRUE(r.halted()) << channel;
        EXPECT_EQ(r.crash_message, "mavo_check failed");
    }
}

// Kept at namespace scope because the callback captures nothing and has to reach it.
int rises;

TEST(Gpio, PinInterruptCallsItsCallbackOnTheEdge) {
    auto r = before_kernel([] {
        static const GpioPin pin = {GPIOC, 1u << 0};
        mavo_hal_gpio_init(&pin, GpioModeInterruptRise, GpioPullDown, GpioSpeedLow);
        mavo_hal_gpio_add_int_callback(&pin, [](void*) { rises++; }, nullptr);
        cpu_irq_enable();
        // Port index 2 is GPIOC, counting from GPIOA as 0, so this drives the pin set up above.
        stm32u5::gpio_drive(2, 0, true);
        cpu_barrier();
        stm32u5::gpio_drive(2, 0, false);
        cpu_barrier();
        EXPECT_EQ(rises, 1);
        // The pin is already low again here, so the next drive is a real rising edge and only the
        // disabled callback can keep the count at 1.
        mavo_hal_gpio_disable_int_callback(&pin);
        stm32u5::gpio_drive(2, 0, true);
        cpu_barrier();
        EXPECT_EQ(rises, 1) << "masked";
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Gpio, AlternateFunctionAndPullAreProgrammed) {
    auto r = before_kernel([] {
        mavo_hal_gpio_init_ex(&gpio_usart2_tx, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedHigh, GpioAltFn7);
        // Mode 2 is alternate function and 3 is analog, as in the chip's MODER register; the
        // arguments 0 and 2 stand for pin A2.
        EXPECT_EQ(stm32u5::gpio_mode(0, 2), 2u);
        EXPECT_EQ(stm32u5::gpio_alternate(0, 2), 7u);
        EXPECT_TRUE(PWR->PUCRA & (1u << 2)) << "the standby pull follows";
        mavo_hal_gpio_init_simple(&gpio_usart2_tx, GpioModeAnalog);
        EXPECT_EQ(stm32u5::gpio_mode(0, 2), 3u);
        EXPECT_FALSE(PWR->PUCRA & (1u << 2));
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Gpio, MisuseCrashes) {
    // Pins with the same number on different ports share one interrupt line on this chip, so B12
    // and C12 collide when both ask for a callback.
    static const GpioPin pin12_b = {GPIOB, 1u << 12};
    static const GpioPin pin12_c = {GPIOC, 1u << 12};
    static const GpioPin two_pins = {GPIOA, (1u << 1) | (1u << 2)};
    const std::function<void()> cases[] = {
        [] {
            mavo_hal_gpio_add_int_callback(&pin12_b, [](void*) {}, nullptr);
            mavo_hal_gpio_add_int_callback(&pin12_c, [](void*) {}, nullptr);
        },
        [] { mavo_hal_gpio_add_int_callback(&pin12_b, nullptr, nullptr); },
        [] { mavo_hal_gpio_init_simple(&two_pins, GpioModeInput); },
        [] { mavo_hal_gpio_init_simple(&pin12_b, GpioModeAltFunctionPushPull); },
    };
    for(const auto& body : cases) {
        auto r = before_kernel([&body] {
            body();
            // Reached only when the misuse went unnoticed; otherwise the crash stops the run
            // inside the body.
            ADD_FAILURE() << "returned";
        });
        EXPECT_TRUE(r.halted());
        EXPECT_EQ(r.crash_message, "mavo_check failed");
    }
}

}  // namespace
