// The audio set-up: divider, logged rate, and the idle state it leaves.

#include <gtest/gtest.h>

#include "board_device.h"
#include "platform/stm32u5/gpio_model.h"

namespace {

using board_device::contains;
using board_device::on_thread;

// The ratio to 11289600 Hz is cut to a whole number unless its first decimal is 9: 160000000 gives
// 14.17 and so 14, 1.95 gives 2, but 1.85 stays at 1 where normal rounding would give 2.
TEST(Sai, DividerRoundsUpOnlyWhenTheFirstDecimalIsNine) {
    struct Case {
        uint32_t kernel_hz;
        uint32_t mckdiv;
    };
    const Case cases[] = {
        {160000000, 14},
        {22014720, 2},  // 1.95 x 11289600
        {20885760, 1},  // 1.85 x 11289600
        {11289600, 1},
    };
    for(const Case& c : cases) EXPECT_EQ(mavo_hal_sai_mckdiv(c.kernel_hz), c.mckdiv) << c.kernel_hz;
}

TEST(Sai, SetUpLeavesTheBlockIdleAndTheAmplifierOff) {
    auto r = on_thread([] {
        ASSERT_TRUE(mavo_hal_sai_init());
        // The DMA request is armed while the block itself stays disabled, so no audio runs until
        // something enables it.
        EXPECT_FALSE(SAI1_Block_A->CR1 & SAI_x_CR1_SAIEN);
        EXPECT_TRUE(SAI1_Block_A->CR1 & SAI_x_CR1_DMAEN);
        EXPECT_EQ((SAI1_Block_A->CR1 & SAI_x_CR1_MCKDIV) >> SAI_x_CR1_MCKDIV_Pos, 14u);
        EXPECT_EQ(stm32u5::gpio_mode(2, 7), 1u) << "enable line is an output";
        EXPECT_FALSE(stm32u5::gpio_level(2, 7)) << "held low";
        EXPECT_EQ(stm32u5::gpio_alternate(0, 8), 13u);
        // Asking for one more channel shows indirectly which one the set-up holds: 10 is handed
        // out because 11 is already taken.
        uint32_t channel;
        ASSERT_TRUE(mavo_hal_dma_allocate_gpdma_channel(&channel));
        EXPECT_EQ(channel, 10u) << "the audio channel took 11";
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    // 160000000 / 14 / 256 is 44642.8 Hz, logged in tenths as 446428. Against 44100 Hz that is
    // 1.23% too fast, the error on the next line.
    EXPECT_TRUE(contains(r.log, "mckdiv: 14, real_freq: 446428\r\n"));
    EXPECT_TRUE(contains(r.log, "error: 1.23%\r\n"));
    EXPECT_TRUE(contains(r.log, "mavo_hal_sai_init done\r\n"));
}

}  // namespace
