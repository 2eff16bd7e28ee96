#include "targets/main_board/src/startup.h"

#include "platform/cpu/cpu.h"
#include "platform/kernel/rtos_port.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "targets/main_board/src/vectors.h"

int main(void);

// From the linker script. The data and zero-initialised ranges are weak: an image that was
// loaded ready to run (the twin's) has no data image to copy and no constructor list of its own,
// and the ranges then read as empty.
extern "C" {
extern uint8_t _estack[];
extern uint32_t _data_image_start[] __attribute__((weak));
extern uint32_t _data_start[] __attribute__((weak));
extern uint32_t _data_end[] __attribute__((weak));
extern uint32_t _bss_start[] __attribute__((weak));
extern uint32_t _bss_end[] __attribute__((weak));
extern void (*_init_array_start[])(void) __attribute__((weak));
extern void (*_init_array_end[])(void) __attribute__((weak));
}

#define VECTOR(handler) ((uint32_t)(uintptr_t)(handler))
#define VECTOR_COUNT (16u + CHIP_IRQ_COUNT)

// Handlers by exception number; 0 where nothing is attached.
// The vector table base register keeps the address from bit 7 up; the table (157 words) needs
// the next power of two as its alignment.
alignas(1024) uint32_t g_pfnVectors[VECTOR_COUNT] = {
    VECTOR(_estack),  // 0
    VECTOR(Reset_Handler),  // 1
    VECTOR(NMI_Handler),  // 2
    VECTOR(HardFault_Handler),  // 3
    VECTOR(MemManage_Handler),  // 4
    VECTOR(BusFault_Handler),  // 5
    VECTOR(UsageFault_Handler),  // 6
    0,  // 7
    0,  // 8
    0,  // 9
    0,  // 10
    0,  // 11
    VECTOR(DebugMon_Handler),  // 12
    0,  // 13
    VECTOR(rtos_port_switch_handler),  // 14
    VECTOR(SysTick_Handler),  // 15
    0,  // 16 WWDG
    0,  // 17 PVD_PVM
    0,  // 18 RTC
    0,  // 19 RTC_S
    VECTOR(TAMP_IRQHandler),  // 20
    0,  // 21 RAMCFG
    0,  // 22 FLASH
    0,  // 23 FLASH_S
    0,  // 24 GTZC
    VECTOR(RCC_IRQHandler),  // 25
    0,  // 26 RCC_S
    VECTOR(EXTI0_IRQHandler),  // 27
    VECTOR(EXTI1_IRQHandler),  // 28
    VECTOR(EXTI2_IRQHandler),  // 29
    VECTOR(EXTI3_IRQHandler),  // 30
    VECTOR(EXTI4_IRQHandler),  // 31
    VECTOR(EXTI5_IRQHandler),  // 32
    VECTOR(EXTI6_IRQHandler),  // 33
    VECTOR(EXTI7_IRQHandler),  // 34
    VECTOR(EXTI8_IRQHandler),  // 35
    VECTOR(EXTI9_IRQHandler),  // 36
    VECTOR(EXTI10_IRQHandler),  // 37
    VECTOR(EXTI11_IRQHandler),  // 38
    VECTOR(EXTI12_IRQHandler),  // 39
    VECTOR(EXTI13_IRQHandler),  // 40
    VECTOR(EXTI14_IRQHandler),  // 41
    VECTOR(EXTI15_IRQHandler),  // 42
    0,  // 43 IWDG
    0,  // 44 SAES
    VECTOR(GPDMA1_Channel0_IRQHandler),  // 45
    VECTOR(GPDMA1_Channel1_IRQHandler),  // 46
    VECTOR(GPDMA1_Channel2_IRQHandler),  // 47
    VECTOR(GPDMA1_Channel3_IRQHandler),  // 48
    VECTOR(GPDMA1_Channel4_IRQHandler),  // 49
    VECTOR(GPDMA1_Channel5_IRQHandler),  // 50
    VECTOR(GPDMA1_Channel6_IRQHandler),  // 51
    VECTOR(GPDMA1_Channel7_IRQHandler),  // 52
    0,  // 53 ADC1_2
    0,  // 54 DAC1
    0,  // 55 FDCAN1_IT0
    0,  // 56 FDCAN1_IT1
    0,  // 57 TIM1_BRK
    0,  // 58 TIM1_UP
    0,  // 59 TIM1_TRG_COM
    0,  // 60 TIM1_CC
    0,  // 61 TIM2
    0,  // 62 TIM3
    0,  // 63 TIM4
    VECTOR(TIM5_IRQHandler),  // 64
    0,  // 65 TIM6
    0,  // 66 TIM7
    0,  // 67 TIM8_BRK
    0,  // 68 TIM8_UP
    0,  // 69 TIM8_TRG_COM
    0,  // 70 TIM8_CC
    0,  // 71 I2C1_EV
    0,  // 72 I2C1_ER
    0,  // 73 I2C2_EV
    0,  // 74 I2C2_ER
    0,  // 75 SPI1
    0,  // 76 SPI2
    VECTOR(USART1_IRQHandler),  // 77
    VECTOR(USART2_IRQHandler),  // 78
    VECTOR(USART3_IRQHandler),  // 79
    VECTOR(UART4_IRQHandler),  // 80
    VECTOR(UART5_IRQHandler),  // 81
    VECTOR(LPUART1_IRQHandler),  // 82
    VECTOR(LPTIM1_IRQHandler),  // 83
    VECTOR(LPTIM2_IRQHandler),  // 84
    0,  // 85 TIM15
    0,  // 86 TIM16
    0,  // 87 TIM17
    0,  // 88 COMP
    VECTOR(OTG_HS_IRQHandler),  // 89
    0,  // 90 CRS
    0,  // 91 FMC
    0,  // 92 OCTOSPI1
    0,  // 93 PWR_S3WU
    VECTOR(SDMMC1_IRQHandler),  // 94
    0,  // 95 SDMMC2
    VECTOR(GPDMA1_Channel8_IRQHandler),  // 96
    VECTOR(GPDMA1_Channel9_IRQHandler),  // 97
    VECTOR(GPDMA1_Channel10_IRQHandler),  // 98
    VECTOR(GPDMA1_Channel11_IRQHandler),  // 99
    VECTOR(GPDMA1_Channel12_IRQHandler),  // 100
    VECTOR(GPDMA1_Channel13_IRQHandler),  // 101
    VECTOR(GPDMA1_Channel14_IRQHandler),  // 102
    VECTOR(GPDMA1_Channel15_IRQHandler),  // 103
    0,  // 104 I2C3_EV
    0,  // 105 I2C3_ER
    0,  // 106 SAI1
    0,  // 107 SAI2
    0,  // 108 TSC
    0,  // 109 AES
    0,  // 110 RNG
    VECTOR(FPU_IRQHandler),  // 111
    0,  // 112 HASH
    0,  // 113 PKA
    VECTOR(LPTIM3_IRQHandler),  // 114
    0,  // 115 SPI3
    0,  // 116 I2C4_ER
    0,  // 117 I2C4_EV
    0,  // 118 MDF1_FLT0
    0,  // 119 MDF1_FLT1
    0,  // 120 MDF1_FLT2
    0,  // 121 MDF1_FLT3
    VECTOR(UCPD1_IRQHandler),  // 122
    0,  // 123 ICACHE
    0,  // 124 OTFDEC1
    0,  // 125 OTFDEC2
    VECTOR(LPTIM4_IRQHandler),  // 126
    0,  // 127 DCACHE1
    0,  // 128 ADF1
    0,  // 129 ADC4
    VECTOR(LPDMA1_Channel0_IRQHandler),  // 130
    VECTOR(LPDMA1_Channel1_IRQHandler),  // 131
    VECTOR(LPDMA1_Channel2_IRQHandler),  // 132
    VECTOR(LPDMA1_Channel3_IRQHandler),  // 133
    VECTOR(DMA2D_IRQHandler),  // 134
    0,  // 135 DCMI_PSSI
    0,  // 136 OCTOSPI2
    0,  // 137 MDF1_FLT4
    0,  // 138 MDF1_FLT5
    0,  // 139 CORDIC
    0,  // 140 FMAC
    0,  // 141 LSECSSD
    VECTOR(USART6_IRQHandler),  // 142
    0,  // 143 I2C5_ER
    0,  // 144 I2C5_EV
    0,  // 145 I2C6_ER
    0,  // 146 I2C6_EV
    0,  // 147 HSPI1
    0,  // 148 GPU2D
    0,  // 149 GPU2D_ER
    0,  // 150 GFXMMU
    0,  // 151 LTDC
    0,  // 152 LTDC_ER
    0,  // 153 DSI
    0,  // 154 DCACHE2
    0,  // 155 GFXTIM
    0,  // 156 JPEG
};

void Reset_Handler(void) {
    // The device loads the stack pointer with the top of SRAM here; the twin's core gives the
    // start-up code its own stack.
    SystemInit();
    uint32_t* source = _data_image_start;
    for(uint32_t* word = _data_start; word < _data_end; word++) *word = *source++;
    for(uint32_t* word = _bss_start; word < _bss_end; word++) *word = 0;
    for(void (**constructor)(void) = _init_array_start; constructor < _init_array_end; constructor++) (*constructor)();
    main();
    for(;;) {
        cpu_wait_for_interrupt();
    }
}
