#include <gtest/gtest.h>

#include "platform/chip/cortex.h"
#include "platform/chip/flash.h"
#include "platform/chip/irq.h"
#include "platform/chip/pwr.h"
#include "platform/chip/rcc.h"
#include "platform/sim/twin.h"
#include "platform/stm32u5/block.h"

namespace {

void wait_set(Register32& reg, uint32_t bits) {
    while((reg & bits) != bits) {
    }
}

TEST(ClockModel, ThePllFromTheCrystalRunsTheCoreAt160MHz) {
    twin::Result result = twin::run([] {
        EXPECT_EQ(sim::core_clock_hz(), 4000000u);
        PWR->VOSR = PWR_VOS_RANGE1 << PWR_VOSR_VOS_Pos;
        wait_set(PWR->VOSR, PWR_VOSR_VOSRDY);
        RCC->CR |= RCC_CR_HSEON;
        sim::Time begin = sim::now();
        wait_set(RCC->CR, RCC_CR_HSERDY);
        EXPECT_GT(sim::now() - begin, 0u);
        RCC->PLL1CFGR = (RCC_PLLSOURCE_HSE << RCC_PLL1CFGR_PLL1SRC_Pos) | (3u << RCC_PLL1CFGR_PLL1RGE_Pos) |
                        RCC_PLL1CFGR_PLL1PEN | RCC_PLL1CFGR_PLL1REN;
        RCC->PLL1DIVR = (9u << RCC_PLL1DIVR_PLL1N_Pos);  // x10, P = Q = R = 1
        RCC->CR |= RCC_CR_PLL1ON;
        wait_set(RCC->CR, RCC_CR_PLL1RDY);
        SysTick->LOAD = 3999;
        SysTick->CTRL = SysTick_CTRL_ENABLE_Msk;
        EXPECT_EQ(sim::systick_period(), sim::kMillisecond);
        RCC->CFGR1 = RCC_SYSCLKSOURCE_PLLCLK << RCC_CFGR1_SW_Pos;
        while(((RCC->CFGR1 & RCC_CFGR1_SWS_Msk) >> RCC_CFGR1_SWS_Pos) != RCC_SYSCLKSOURCE_PLLCLK) {
        }
        EXPECT_EQ(sim::core_clock_hz(), 160000000u);
        // The tick counts core cycles: the same reload now gives 25 us.
        EXPECT_EQ(sim::systick_period(), 25 * sim::kMicrosecond);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

// Long waits (an install's timeouts, a deadline of minutes) keep the cycle count exact.
TEST(ClockModel, CyclesStayExactForMinutesAtTheFullClock) {
    twin::Result result = twin::run([] {
        sim::set_core_clock_hz(160000000);
        uint64_t start = sim::cycles();
        sim::consume(200 * sim::kSecond);
        EXPECT_EQ(sim::cycles() - start, uint64_t(200) * 160000000u);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(ClockModel, TheBackupDomainNeedsItsWriteProtectionLifted) {
    twin::Result result = twin::run([] {
        RCC->BDCR = RCC_BDCR_LSEON;
        EXPECT_EQ(RCC->BDCR, 0u);
        PWR->DBPR = PWR_DBPR_DBP;
        RCC->BDCR = RCC_BDCR_LSEON;
        wait_set(RCC->BDCR, RCC_BDCR_LSERDY);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

void tick_handler() {}
void usart2_handler() {
    static int calls = 0;
    EXPECT_EQ(++calls, 1);
}

TEST(CortexModel, TheVectorTableInterruptControllerAndResetRequest) {
    twin::Result result = twin::run([] {
        alignas(512) static uint32_t table[16 + 128];
        table[15] = uint32_t(uintptr_t(&tick_handler));
        table[16 + USART2_IRQn] = uint32_t(uintptr_t(&usart2_handler));
        SCB->VTOR = uint32_t(uintptr_t(table));
        ASSERT_EQ(SCB->VTOR, uint32_t(uintptr_t(table)));
        EXPECT_EQ(sim::handler(16 + USART2_IRQn), &usart2_handler);

        NVIC->IPR[USART2_IRQn] = 0x50;
        EXPECT_EQ(sim::priority(16 + USART2_IRQn), 0x50);
        NVIC->ISPR[USART2_IRQn / 32] = 1u << (USART2_IRQn % 32);
        EXPECT_TRUE(NVIC->ISPR[USART2_IRQn / 32] & (1u << (USART2_IRQn % 32)));
        NVIC->ISER[USART2_IRQn / 32] = 1u << (USART2_IRQn % 32);  // taken here
        EXPECT_FALSE(sim::pending(16 + USART2_IRQn));

        // The cycle counter counts core cycles once trace is on.
        CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
        DWT->CYCCNT = 0;
        DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
        uint32_t start = DWT->CYCCNT;
        while(DWT->CYCCNT - start < 4000) {
        }
        EXPECT_GE(sim::now(), sim::kMillisecond);
        EXPECT_LT(sim::now(), sim::kMillisecond + 20 * sim::kMicrosecond);
        EXPECT_EQ(CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk, 0u);

        SCB->AIRCR = (SCB_AIRCR_VECTKEY_VALUE << SCB_AIRCR_VECTKEY_Pos) | SCB_AIRCR_SYSRESETREQ_Msk;
        ADD_FAILURE() << "still running after the reset request";
    });
    EXPECT_EQ(result.stop, sim::Stop::Reset);
}

}  // namespace

namespace {

// A wait for an interrupt's flag that counts its own timeout on the cycle counter, as drivers do:
// the twin may skip ahead, but the firmware must see the same winner at the same microsecond.
TEST(CortexModel, APollThatRacesATimeoutSeesTheSameWinnerAtTheSameMicrosecond) {
    struct Case {
        uint32_t event_us;
        uint32_t timeout_us;
    };
    static const Case cases[] = {{100, 101}, {101, 100}, {3, 2000}, {2000, 3}, {750, 751}, {751, 750}};
    // The reset clock, and the full clock at which a long wait's cycle count runs far.
    for(uint32_t core_hz : {0u, 160000000u})
    for(const Case& race : cases) {
        twin::Result result = twin::run([race, core_hz] {
            static volatile bool flag;
            flag = false;
            if(core_hz) sim::set_core_clock_hz(core_hz);
            CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
            DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
            const uint32_t cycles_per_us = sim::core_clock_hz() / 1000000u;
            uint32_t start = DWT->CYCCNT;
            const sim::Time started = sim::now();
            sim::schedule_at(started + race.event_us * sim::kMicrosecond, [] { flag = true; });
            uint32_t reads = 0;
            uint32_t elapsed = 0;
            bool timed_out = false;
            for(;;) {
                elapsed = DWT->CYCCNT - start;
                reads++;
                if(elapsed >= race.timeout_us * cycles_per_us) {
                    timed_out = true;
                    break;
                }
                if(flag) break;
            }
            const sim::Time ended = sim::now();
            bool event_first = race.event_us < race.timeout_us;
            EXPECT_EQ(timed_out, !event_first) << race.event_us << " us against " << race.timeout_us << " us";
            uint32_t winner_us = event_first ? race.event_us : race.timeout_us;
            EXPECT_EQ(elapsed, winner_us * cycles_per_us) << race.event_us << " us against " << race.timeout_us;
            EXPECT_EQ(ended - started, winner_us * sim::kMicrosecond) << race.event_us << " us against " << race.timeout_us;
            EXPECT_EQ(flag, event_first);
            // One read per microsecond at most, not one per few cycles.
            EXPECT_LE(reads, winner_us + 2);
        });
        EXPECT_EQ(result.stop, sim::Stop::Returned);
    }
}

// A status register that only a device event changes, in a block whose own next change is far
// off: a poll racing the counter may answer its reads without the model, but not past the event.
constexpr uint32_t kEventStatusAddress = 0x40002000;
class EventStatus : public stm32u5::Block {
public:
    EventStatus() : Block("EVENTSTATUS", kEventStatusAddress, 0x400) { reads_are_steady(); }
    uint32_t read(uint32_t) override { return value; }
    sim::Time next_change() override { return far; }
    uint32_t value = 0;
    sim::Time far = 0;
};

TEST(CortexModel, APollOfASteadyRegisterSeesAnEventsChangeAtItsMicrosecond) {
    static EventStatus* status = [] {
        EventStatus* block = new EventStatus();
        stm32u5::register_block(block);
        return block;
    }();
    for(uint32_t event_us : {1u, 2u, 100u, 751u}) {
        twin::Result result = twin::run([event_us] {
            status->value = 0;
            status->far = sim::now() + sim::kSecond;
            CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
            DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
            const uint32_t cycles_per_us = sim::core_clock_hz() / 1000000u;
            Register32& reg = *reinterpret_cast<Register32*>(uintptr_t(kEventStatusAddress));
            uint32_t start = DWT->CYCCNT;
            const sim::Time started = sim::now();
            sim::schedule_at(started + event_us * sim::kMicrosecond, [] { status->value = 1; });
            uint32_t elapsed = 0;
            while(!(reg & 1)) {
                elapsed = DWT->CYCCNT - start;
                if(elapsed >= 1000 * cycles_per_us) break;
            }
            EXPECT_EQ(reg & 1, 1u) << event_us;
            EXPECT_EQ(sim::now() - started, event_us * sim::kMicrosecond) << event_us;
        });
        EXPECT_EQ(result.stop, sim::Stop::Returned);
    }
}

// The counter stands still while either of its enables is off, whichever the firmware clears,
// and runs again once both are on.
TEST(CortexModel, TheCycleCounterStopsWithEitherEnable) {
    twin::Result result = twin::run([] {
        CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
        DWT->CYCCNT = 100;
        DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
        sim::consume(10 * sim::kMicrosecond);
        uint32_t running = DWT->CYCCNT;
        EXPECT_GE(running, 100u + 10 * sim::core_clock_hz() / 1000000u);

        DWT->CTRL &= ~DWT_CTRL_CYCCNTENA_Msk;
        uint32_t stopped = DWT->CYCCNT;
        EXPECT_GE(stopped, running);
        sim::consume(10 * sim::kMicrosecond);
        EXPECT_EQ(DWT->CYCCNT, stopped);
        DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
        sim::consume(10 * sim::kMicrosecond);
        uint32_t resumed = DWT->CYCCNT;
        EXPECT_GT(resumed, stopped);

        CoreDebug->DEMCR &= ~CoreDebug_DEMCR_TRCENA_Msk;
        uint32_t untraced = DWT->CYCCNT;
        sim::consume(10 * sim::kMicrosecond);
        EXPECT_EQ(DWT->CYCCNT, untraced);
        CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
        uint32_t before = DWT->CYCCNT;
        sim::consume(10 * sim::kMicrosecond);
        EXPECT_GT(DWT->CYCCNT, before);

        // Set while it runs, it goes on from the value written; stopped again, it stays there.
        DWT->CYCCNT = 7;
        uint32_t restarted = DWT->CYCCNT;
        EXPECT_GE(restarted, 7u);
        EXPECT_LT(restarted, 7u + 16u);  // the read itself takes a few cycles
        DWT->CTRL &= ~DWT_CTRL_CYCCNTENA_Msk;
        uint32_t last = DWT->CYCCNT;
        sim::consume(10 * sim::kMicrosecond);
        EXPECT_EQ(DWT->CYCCNT, last);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

}  // namespace
