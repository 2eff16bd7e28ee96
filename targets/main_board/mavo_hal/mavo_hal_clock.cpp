/*
 * Takes the processor from its reset oscillator to 160 MHz and reports the kernel clocks derived
 * from the main PLL. The early stage only records the reset frequency and starts a silent tick;
 * the main stage prepares flash and voltage, starts the oscillators and PLL, switches over and
 * restarts the tick with its interrupt. SystemCoreClock is the shared result, from which the
 * cycle-counter delays are computed.
 */
#include "targets/main_board/mavo_hal/mavo_hal_clock.h"

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "targets/main_board/mavo_hal/mavo_hal_bus.h"
#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"

#define TAG "MavoHalClock"

#define CLOCK_RESET_HZ 4000000u
#define CLOCK_SYSTEM_HZ 160000000u
#define CLOCK_TICK_HZ 1000u
#define CLOCK_FLASH_LATENCY 4u
#define CLOCK_PLL_SOURCE_HSE 3u
#define CLOCK_PLL_RANGE_8_16MHZ 3u
#define CLOCK_PLL_N 10u
#define CLOCK_SW_PLL 3u
#define CLOCK_SWITCH_PAUSE_US 10u
// SAI1 and SDMMC kernel clocks: main PLL's P output.
#define CLOCK_SAI1SEL_PLL1P 1u
#define CLOCK_SDMMCSEL_PLL1P 1u

uint32_t SystemCoreClock = CLOCK_RESET_HZ;

// Has no time limit: boot stays here until the hardware sets the bit.
static void clock_wait_set(Register32* reg, uint32_t mask) {
    while(!(*reg & mask)) {
    }
}

static void clock_tick_configure(uint32_t system_hz, bool interrupt) {
    SysTick->CTRL = 0;
    // The timer counts from LOAD down through zero, hence the minus one: 160000000 / 1000 - 1 =
    // 159999, or 3999 at 4 MHz.
    SysTick->LOAD = system_hz / CLOCK_TICK_HZ - 1u;
    // Any write clears the current count, so the first period is a full one.
    SysTick->VAL = 0;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk |
                    (interrupt ? SysTick_CTRL_TICKINT_Msk : 0u);
}

void mavo_hal_clock_init_early(void) {
    SystemCoreClock = CLOCK_RESET_HZ;
    clock_tick_configure(SystemCoreClock, false);
}

void mavo_hal_clock_deinit_early(void) {
    SysTick->CTRL = 0;
}

void mavo_hal_clock_init(void) {
    SysTick->CTRL &= ~(uint32_t)SysTick_CTRL_TICKINT_Msk;
    mavo_hal_bus_enable(MavoHalBusSYSCFG);
    // The power controller's registers need this bus clock before the writes below can reach them.
    RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
    PWR->SVMCR |= PWR_SVMCR_IO2SV;

    // Wait states go up before the clock does, because flash cannot be read at 160 MHz with too
    // few of them. The loop confirms that the new value is in force.
    FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY) | (CLOCK_FLASH_LATENCY << FLASH_ACR_LATENCY_Pos);
    while((FLASH->ACR & FLASH_ACR_LATENCY) != (CLOCK_FLASH_LATENCY << FLASH_ACR_LATENCY_Pos)) {
    }

    PWR->VOSR = (PWR->VOSR & ~PWR_VOSR_VOS) | (PWR_VOS_RANGE1 << PWR_VOSR_VOS_Pos);
    clock_wait_set(&PWR->VOSR, PWR_VOSR_VOSRDY);

    RCC->CR |= RCC_CR_HSEON;
    clock_wait_set(&RCC->CR, RCC_CR_HSERDY);

    RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_LSEDRV) | RCC_BDCR_LSESYSEN;
    RCC->BDCR |= RCC_BDCR_LSEON;
    clock_wait_set(&RCC->BDCR, RCC_BDCR_LSERDY);

    // Source, range and dividers are set while the PLL is still off, since they must not change
    // while it runs. The result is 16 MHz / 1 x 10 / 1 = 160 MHz.
    RCC->PLL1CFGR = (CLOCK_PLL_SOURCE_HSE << RCC_PLL1CFGR_PLL1SRC_Pos) |
                    (CLOCK_PLL_RANGE_8_16MHZ << RCC_PLL1CFGR_PLL1RGE_Pos) |
                    (0u << RCC_PLL1CFGR_PLL1M_Pos) | RCC_PLL1CFGR_PLL1PEN | RCC_PLL1CFGR_PLL1REN;
    // Dividers are written minus one: N x10, P /1, Q /1, R /1.
    RCC->PLL1DIVR = ((CLOCK_PLL_N - 1u) << RCC_PLL1DIVR_PLL1N_Pos);
    RCC->CR |= RCC_CR_PLL1ON;
    clock_wait_set(&RCC->CR, RCC_CR_PLL1RDY);

    RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW) | (CLOCK_SW_PLL << RCC_CFGR1_SW_Pos);
    // SW is only the request; SWS shows the clock really in use.
    while(((RCC->CFGR1 & RCC_CFGR1_SWS) >> RCC_CFGR1_SWS_Pos) != CLOCK_SW_PLL) {
    }
    // Updated before the delay, which converts with it: 10 us is now 1600 cycles.
    SystemCoreClock = CLOCK_SYSTEM_HZ;
    mavo_hal_cortex_delay_us(CLOCK_SWITCH_PAUSE_US);

    RCC->CFGR2 &= ~(uint32_t)(RCC_CFGR2_HPRE | RCC_CFGR2_PPRE1 | RCC_CFGR2_PPRE2);
    RCC->CFGR3 &= ~(uint32_t)RCC_CFGR3_PPRE3;
    clock_tick_configure(CLOCK_SYSTEM_HZ, true);

    RCC->CR |= RCC_CR_HSION;
    clock_wait_set(&RCC->CR, RCC_CR_HSIRDY);

    RCC->CR |= RCC_CR_MSIKERON | RCC_CR_MSIKON;
    clock_wait_set(&RCC->CR, RCC_CR_MSIKRDY);

    MAVO_LOG_I(TAG, "Init OK");
}

// Compares the live registers with what mavo_hal_clock_init wrote, including N stored as 9 and P
// as 0, so the constant returned below is known to hold.
static bool clock_pll1_runs_at_system_clock(void) {
    return (RCC->CR & RCC_CR_PLL1RDY) &&
           ((RCC->PLL1CFGR & RCC_PLL1CFGR_PLL1SRC) >> RCC_PLL1CFGR_PLL1SRC_Pos) == CLOCK_PLL_SOURCE_HSE &&
           (RCC->PLL1CFGR & RCC_PLL1CFGR_PLL1PEN) &&
           ((RCC->PLL1DIVR & RCC_PLL1DIVR_PLL1N) >> RCC_PLL1DIVR_PLL1N_Pos) == CLOCK_PLL_N - 1u &&
           (RCC->PLL1DIVR & RCC_PLL1DIVR_PLL1P) == 0u;
}

uint32_t mavo_hal_clock_get_freq(MavoHalClockHw hw) {
    mavo_check(clock_pll1_runs_at_system_clock());
    if(hw == MavoHalClockHwSAI1) {
        mavo_check(((RCC->CCIPR2 & RCC_CCIPR2_SAI1SEL) >> RCC_CCIPR2_SAI1SEL_Pos) == CLOCK_SAI1SEL_PLL1P);
    } else if(hw == MavoHalClockHwSdMmc12) {
        mavo_check(RCC->CCIPR2 & RCC_CCIPR2_SDMMCSEL);
    } else {
        mavo_crash();
    }
    return CLOCK_SYSTEM_HZ;
}
