/*
 * Runs before Reset_Handler fills the data and bss ranges, so nothing here may rely on initialised
 * globals.
 */
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "targets/main_board/src/startup.h"
#include "platform/cpu/cpu.h"

void SystemInit(void) {
    SCB->CPACR |= SCB_CPACR_CP10 | SCB_CPACR_CP11;

    RCC->CR = RCC_CR_MSISON;
    // Zero selects MSIS, switched on just above, as system clock.
    RCC->CFGR1 = 0;
    RCC->CFGR2 = 0;
    RCC->CFGR3 = 0;
    RCC->CR &= ~(uint32_t)(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLL1ON | RCC_CR_PLL2ON | RCC_CR_PLL3ON);
    RCC->PLL1CFGR = 0;
    RCC->CR &= ~(uint32_t)RCC_CR_HSEBYP;
    RCC->CIER = 0;

    SCB->VTOR = cpu_bus_address(g_pfnVectors);
}
