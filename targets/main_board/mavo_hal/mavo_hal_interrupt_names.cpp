/*
 * Turns a processor exception number into a short label for diagnostics. The number indexes a
 * constant table directly, so an entry added or dropped in the middle shifts all later labels.
 */
#include "targets/main_board/mavo_hal/mavo_hal_interrupt.h"

#include <stddef.h>

// Diagnostic names by exception number; they are text only and follow an older vector layout.
static const char* const exception_names[] = {
    NULL, NULL, "NMI", "HardFault", "MemMgmt", "BusFault", "UsageFault", NULL,
    NULL, NULL, NULL, "SVC", "DebugMon", NULL, "PendSV", "SysTick",
    "WWDG", "PVD_PVM", "TAMP", "RTC_WKUP", "FLASH", "RCC", "EXTI0", "EXTI1",
    "EXTI2", "EXTI3", "EXTI4", "DMA1_Ch1", "DMA1_Ch2", "DMA1_Ch3", "DMA1_Ch4", "DMA1_Ch5",
    "DMA1_Ch6", "DMA1_Ch7", "ADC1", "USB_HP", "USB_LP", "C2SEV_PWR_C2H", "COMP", "EXTI9_5",
    "TIM1_BRK", "TIM1_UP_TIM16", "TIM1_TRG_COM_TIM17", "TIM1_CC", "TIM2", "PKA", "I2C1_EV", "I2C1_ER",
    "I2C3_EV", "I2C3_ER", "SPI1", "SPI2", "USART1", "LPUART1", "SAI1", "TSC",
    "EXTI15_10", "RTC_Alarm", "CRS", "PWR_SOTF_BLE", "IPCC_C1_RX", "IPCC_C1_TX", "HSEM", "LPTIM1",
    "LPTIM2", "LCD", "QUADSPI", "AES1", "AES2", "RNG", "FPU", "DMA2_Ch1",
    "DMA2_Ch2", "DMA2_Ch3", "DMA2_Ch4", "DMA2_Ch5", "DMA2_Ch6", "DMA2_Ch7", "DMAMUX1_OVR",
};

// The table has 79 entries, 0 to 78: 3 gives "HardFault", 7 falls on a NULL gap and 79 is out of
// range. The strings are static, so the caller never frees them.
const char* mavo_hal_interrupt_get_name(uint8_t exception_number) {
    if(exception_number >= sizeof(exception_names) / sizeof(exception_names[0])) return NULL;
    return exception_names[exception_number];
}
