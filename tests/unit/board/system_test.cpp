// Clocks, retained settings, the RTC, the cycle-counter timers, the MPU and the version.

#include <gtest/gtest.h>

#include <cstring>

#include "board_device.h"
#include "platform/cpu/cpu.h"
#include "platform/sim/core.h"
#include "platform/stm32u5/backup_domain_model.h"
#include "platform/stm32u5/cortex_model.h"

namespace {

using board_device::before_kernel;
using board_device::on_thread;

// Plants a record at the start of the backup SRAM, as if left by an earlier boot. It must come
// before mavo_hal_init_early(), which checks the header.
void write_nvm(const NvmData& data) {
    memcpy(stm32u5::backup_sram(), &data, sizeof(data));
}

// Copies the area out, so the caller compares a snapshot and not live memory.
NvmData read_nvm() {
    NvmData data;
    memcpy(&data, stm32u5::backup_sram(), sizeof(data));
    return data;
}

// The header counts only if magic and version both match. The records have a magic that is off by
// one, a wrong version, and blank memory. The non-zero fields after the first two headers make it
// visible that the whole record is cleared, not just the header repaired.
TEST(Nvm, WrongHeaderResetsTheArea) {
    const NvmData stored[] = {
        {{0xB00B0004, 1}, 0x7, 1, 5, 6},
        {{0xB00B0005, 2}, 0x7, 1, 5, 6},
        {{0, 0}, 0, 0, 0, 0},
    };
    for(const NvmData& before : stored) {
        // The start-up calls are made by hand here, because the record has to be in place before
        // they run.
        auto r = twin::run([&before] {
            write_nvm(before);
            SystemInit();
            mavo_init();
            mavo_hal_init_early();
            NvmData after = read_nvm();
            EXPECT_EQ(after.header.magic, 0xB00B0005u);
            EXPECT_EQ(after.header.version, 1u);
            EXPECT_EQ(after.flags, 0u);
            EXPECT_EQ(after.boot_mode, uint32_t(MavoHalNvmBootModeNormal));
            EXPECT_EQ(after.fault_data, 0u);
            EXPECT_EQ(after.switch_pos, 0u);
            // With the flags wiped the debug bit is gone too, so the level is the default one.
            EXPECT_EQ(mavo_log_get_level(), MavoLogLevelInfo);
        });
        EXPECT_FALSE(r.halted()) << r.crash_message;
    }
}

TEST(Nvm, RightHeaderKeepsFlagsAndDebugRaisesTheLogLevel) {
    auto r = twin::run([] {
        // Flags are stored as one bit per enum value, hence the shift. Only the debug bit is set,
        // so the other flag tested below must read false.
        write_nvm({{0xB00B0005, 1}, 1u << MavoHalNvmFlagDebug, MavoHalNvmBootModeUpdate, 0, 0});
        SystemInit();
        mavo_init();
        mavo_hal_init_early();
        EXPECT_TRUE(mavo_hal_nvm_is_flag_set(MavoHalNvmFlagDebug));
        EXPECT_FALSE(mavo_hal_nvm_is_flag_set(MavoHalNvmFlagDetailedFilename));
        EXPECT_EQ(mavo_hal_nvm_get_boot_mode(), MavoHalNvmBootModeUpdate);
        EXPECT_EQ(mavo_log_get_level(), MavoLogLevelDebug);
        // The debug flag also keeps the debugger connected in stop mode.
        EXPECT_TRUE(DBGMCU->CR & DBGMCU_CR_DBG_STOP);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Rtc, FirstStartSetsNewYear2025) {
    auto r = on_thread([] {
        mavo_hal_rtc_init();
        // This value in backup register 0 marks the domain as set up. Later starts look for it to
        // decide whether the date may be kept.
        EXPECT_EQ(stm32u5::backup_register(0), 4337u);
        // 2000-01-01 to 2025-01-01: 25 years with 7 leap days.
        EXPECT_EQ(stm32u5::rtc_seconds_since_2000(), int64_t(25 * 365 + 7) * 86400);
        // Weekdays count from Monday as 1, so 3 is Wednesday, which 1 January 2025 was.
        EXPECT_EQ(RTC->DR & RTC_DR_WDU, 3u << RTC_DR_WDU_Pos);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Rtc, CalendarReadsBackWhatWasSet) {
    auto r = on_thread([] {
        mavo_hal_rtc_init();
        DateTime first;
        mavo_hal_rtc_get_datetime(&first);
        EXPECT_EQ(first.year, 2025);
        EXPECT_EQ(first.month, 1);
        EXPECT_EQ(first.day, 1);
        EXPECT_EQ(first.weekday, 3);
        // The same instant in Unix time: 946684800 for 2000-01-01 plus 9132 days x 86400.
        EXPECT_EQ(mavo_hal_rtc_get_timestamp(), 1735689600u);

        // 29 February 2028, a Tuesday, at 23:59:58. Three seconds later the clock has passed
        // midnight, a leap day and the end of a month in one step.
        const DateTime set = {23, 59, 58, 29, 2, 2028, 2};
        mavo_hal_rtc_set_datetime(&set);
        mavo_delay_ms(3000);
        DateTime later;
        mavo_hal_rtc_get_datetime(&later);
        EXPECT_EQ(later.year, 2028);
        EXPECT_EQ(later.month, 3);
        EXPECT_EQ(later.day, 1);
        EXPECT_EQ(later.hour, 0);
        EXPECT_EQ(later.minute, 0);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Rtc, MarkedDomainKeepsItsDate) {
    auto r = on_thread([] {
        // Writing the marker before the init makes the domain look like one that was set up
        // earlier.
        TAMP->BKP0R = 4337;
        int64_t before = stm32u5::rtc_seconds_since_2000();
        mavo_hal_rtc_init();
        // Less than two seconds may pass across the init; a larger jump means that the date was
        // rewritten.
        EXPECT_LT(stm32u5::rtc_seconds_since_2000() - before, 2);
        // Guards against the case where the date was already the first-start one, in which keeping
        // and resetting it would look alike.
        EXPECT_NE(stm32u5::rtc_seconds_since_2000(), int64_t(25 * 365 + 7) * 86400);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Clock, SystemClockRunsAt160MHzFromThePll) {
    auto r = on_thread([] {
        EXPECT_EQ(SystemCoreClock, 160000000u);
        EXPECT_EQ(sim::core_clock_hz(), 160000000u);
        // The counter runs from this value down to 0, so 159999 makes 160000 cycles, or 1 ms at
        // 160 MHz.
        EXPECT_EQ(SysTick->LOAD, 159999u);
        EXPECT_TRUE(SysTick->CTRL & SysTick_CTRL_TICKINT);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Clock, PeripheralClockQueryNeedsThePll) {
    auto r = on_thread([] {
        // With this source selected the query reports the PLL's 160 MHz. Clearing the SDMMC field
        // below picks a source the query does not accept, and the last call crashes.
        RCC->CCIPR2 = (RCC->CCIPR2 & ~RCC_CCIPR2_SAI1SEL) | (1u << RCC_CCIPR2_SAI1SEL_Pos);
        EXPECT_EQ(mavo_hal_clock_get_freq(MavoHalClockHwSAI1), 160000000u);
        RCC->CCIPR2 &= ~(uint32_t)RCC_CCIPR2_SDMMCSEL;
        mavo_hal_clock_get_freq(MavoHalClockHwSdMmc12);
    });
    EXPECT_TRUE(r.halted());
    EXPECT_EQ(r.crash_message, "mavo_check failed");
}

TEST(Cortex, TimerSurvivesTheCounterWrapping) {
    twin::Options options;
    // At 4 MHz the counter needs about 1074 simulated seconds to wrap, so the run gets a deadline
    // well beyond that.
    options.deadline = 4000 * sim::kSecond;
    auto r = twin::run(
        [] {
            SystemInit();
            mavo_init();
            mavo_hal_cortex_init_early();
            // Run the 4 MHz cycle counter up to 100 us before it wraps.
            uint32_t now = DWT->CYCCNT;
            // 400 cycles at 4 MHz are the 100 us left before the wrap.
            uint64_t to_wrap = (uint64_t(1) << 32) - now - 400;
            sim::consume(to_wrap * sim::kSecond / SystemCoreClock);
            // 300 us are 1200 cycles: the timer starts near 2^32 - 400 and ends near 800, on the
            // other side of the wrap.
            MavoHalCortexTimer timer = mavo_hal_cortex_timer_get(300);
            EXPECT_GT(timer.start, 0xFFFF0000u);
            sim::consume(200 * sim::kMicrosecond);
            EXPECT_LT(DWT->CYCCNT, timer.start) << "wrapped";
            // The counter now reads about 400, less than the start, yet only 800 of the 1200
            // cycles have passed. Comparing raw counter values would get this wrong; the count
            // since the start has to be taken modulo 2^32.
            EXPECT_FALSE(mavo_hal_cortex_timer_is_expired(timer));
            sim::consume(110 * sim::kMicrosecond);
            EXPECT_TRUE(mavo_hal_cortex_timer_is_expired(timer));
        },
        options);
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Cortex, DelaysTakeTheirTimeAndOverlongOnesCrash) {
    auto r = on_thread([] {
        sim::Time start = sim::now();
        mavo_hal_cortex_delay_us(250);
        sim::Time spent = sim::now() - start;
        EXPECT_GE(spent, 250 * sim::kMicrosecond);
        EXPECT_LT(spent, 260 * sim::kMicrosecond);
        // 27 s would need 4320000000 cycles, more than the 32-bit counter can tell apart, so the
        // request is refused instead of expiring early.
        mavo_hal_cortex_timer_get(27000000);  // 2^32 cycles at 160 MHz are 26.8 s
    });
    EXPECT_TRUE(r.halted());
    EXPECT_EQ(r.crash_message, "mavo_check failed");
}

TEST(Cortex, JumpToAnUnknownTargetCrashes) {
    auto r = before_kernel([] { mavo_hal_cortex_jump(MavoHalCortexJumpType(3)); });
    EXPECT_TRUE(r.halted());
    EXPECT_EQ(r.crash_message, "Invalid parameter");
}

TEST(Cortex, JumpLeavesThroughTheTargetsVectorTable) {
    auto r = before_kernel([] {
        // Puts an interrupt line into use, so that the check for disabled lines in the target has
        // something to find.
        mavo_hal_interrupt_set_isr(MavoHalInterruptIdUsart2, [](void*) {}, nullptr);
        // A minimal image at the start of SRAM: stack pointer and reset entry.
        uint32_t* image = static_cast<uint32_t*>(cpu_bus_pointer(0x20000000));
        image[0] = 0x20001000;
        // The unary plus turns the lambda into a plain function pointer, whose bus address fits
        // the 32-bit table entry. Its body runs as the target's reset handler and checks the state
        // the jump leaves behind.
        image[1] = cpu_bus_address(reinterpret_cast<void*>(+[] {
            EXPECT_EQ(SCB->VTOR, 0x20000000u);
            EXPECT_FALSE(SysTick->CTRL & SysTick_CTRL_ENABLE);
            EXPECT_EQ(NVIC->ISER[USART2_IRQn / 32], 0u) << "every line disabled";
            EXPECT_FALSE(ICACHE->CR & ICACHE_CR_EN);
            // Ends the run from inside the target. The Idle result at the bottom is thereby the
            // proof that the jump arrived.
            sim::stop(sim::Stop::Idle);
        }));
        mavo_hal_deinit_early();
        mavo_hal_cortex_jump(MavoHalCortexJumpSRAM);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Cortex, SystemResetEndsTheRun) {
    auto r = before_kernel([] { mavo_hal_power_reset(); });
    EXPECT_EQ(r.stop, sim::Stop::Reset);
}

TEST(Mpu, NullRegionAndStackGuard) {
    auto r = before_kernel([] {
        mavo_hal_mpu_init();
        EXPECT_TRUE(stm32u5::cortex_mpu_enabled());
        stm32u5::MpuRegion null_region = stm32u5::cortex_mpu_region(0);
        EXPECT_EQ(null_region.rbar & MPU_RBAR_BASE, 0u);
        EXPECT_TRUE(null_region.rbar & MPU_RBAR_XN);
        // The limit names the last 32-byte block, so the region reaches up to 0xFFFFF: the first
        // megabyte, where null pointers with an offset land.
        EXPECT_EQ(null_region.rlar & MPU_RLAR_LIMIT, 0xFFFE0u);
        EXPECT_TRUE(null_region.rlar & MPU_RLAR_EN);

        // The stack start is deliberately unaligned. The guard moves up to 0x20001040, so it never
        // covers memory below the stack, and with base equal to limit it is a single 32-byte
        // block.
        mavo_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(uintptr_t(0x20001004)));
        stm32u5::MpuRegion guard = stm32u5::cortex_mpu_region(1);
        EXPECT_EQ(guard.rbar & MPU_RBAR_BASE, 0x20001040u);
        EXPECT_EQ(guard.rlar & MPU_RLAR_LIMIT, 0x20001040u);
        EXPECT_TRUE(stm32u5::cortex_mpu_enabled()) << "enabled again after the change";
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Version, AccessorsFallBackToTheBuildsRecord) {
    auto r = twin::run([] {
        const Version* own = version_get();
        EXPECT_EQ(own->magic, 0xBE40);
        EXPECT_EQ(own->major, 1);
        EXPECT_EQ(own->minor, 1);
        EXPECT_STREQ(version_get_version(nullptr), "unknown (RAM)");
        EXPECT_STREQ(version_get_githash(nullptr), own->git_hash);
        EXPECT_EQ(strlen(own->git_hash), 8u);
        // Together with the length of 8 this means that every character is a lower-case hex digit.
        EXPECT_EQ(strspn(own->git_hash, "0123456789abcdef"), 8u);
        EXPECT_STREQ(version_get_gitbranchnum(own), "0");
        EXPECT_EQ(version_get_target(nullptr), 20);
        EXPECT_FALSE(version_get_dirty_flag(nullptr));
        EXPECT_STREQ(own->firmware_origin, "Official");
        EXPECT_TRUE(mavo_hal_version_do_i_belong_here());
        EXPECT_EQ(mavo_hal_version_get_hw_target(), 20);
        // Differs from the build's own record in the fields read below, so an accessor that
        // ignored its argument would be caught.
        const Version other = {0xBE40, 1, 1, "0badcafe", "topic", "2024-02-29", "9.9", 7, true, "Official", ""};
        EXPECT_STREQ(version_get_gitbranch(&other), "topic");
        EXPECT_STREQ(version_get_builddate(&other), "2024-02-29");
        EXPECT_EQ(version_get_target(&other), 7);
        EXPECT_TRUE(version_get_dirty_flag(&other));
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

}  // namespace
