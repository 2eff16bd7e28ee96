/*
 * Declares the handlers that startup.cpp puts into the vector table by exception number. C linkage
 * keeps the names unmangled, so a definition must have it too or the table's reference stays
 * unresolved. The first 16 table entries belong to the core, so exception 64, TIM5, is interrupt
 * 48. Declaring a handler here does not attach it; its table entry does.
 */
#pragma once

// The handlers the vector table names.

#ifdef __cplusplus
extern "C" {
#endif

void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
void SysTick_Handler(void);
void TAMP_IRQHandler(void);
void FPU_IRQHandler(void);
void EXTI0_IRQHandler(void);
void EXTI1_IRQHandler(void);
void EXTI2_IRQHandler(void);
void EXTI3_IRQHandler(void);
void EXTI4_IRQHandler(void);
void EXTI5_IRQHandler(void);
void EXTI6_IRQHandler(void);
void EXTI7_IRQHandler(void);
void EXTI8_IRQHandler(void);
void EXTI9_IRQHandler(void);
void EXTI10_IRQHandler(void);
void EXTI11_IRQHandler(void);
void EXTI12_IRQHandler(void);
void EXTI13_IRQHandler(void);
void EXTI14_IRQHandler(void);
void EXTI15_IRQHandler(void);
void SDMMC1_IRQHandler(void);
void TIM5_IRQHandler(void);
// Channels 0 to 7 are exceptions 45 to 52 and channels 8 to 15 are 96 to 103, so no single offset
// covers them all.
void GPDMA1_Channel0_IRQHandler(void);
void GPDMA1_Channel1_IRQHandler(void);
void GPDMA1_Channel2_IRQHandler(void);
void GPDMA1_Channel3_IRQHandler(void);
void GPDMA1_Channel4_IRQHandler(void);
void GPDMA1_Channel5_IRQHandler(void);
void GPDMA1_Channel6_IRQHandler(void);
void GPDMA1_Channel7_IRQHandler(void);
void GPDMA1_Channel8_IRQHandler(void);
void GPDMA1_Channel9_IRQHandler(void);
void GPDMA1_Channel10_IRQHandler(void);
void GPDMA1_Channel11_IRQHandler(void);
void GPDMA1_Channel12_IRQHandler(void);
void GPDMA1_Channel13_IRQHandler(void);
void GPDMA1_Channel14_IRQHandler(void);
void GPDMA1_Channel15_IRQHandler(void);
void LPDMA1_Channel0_IRQHandler(void);
void LPDMA1_Channel1_IRQHandler(void);
void LPDMA1_Channel2_IRQHandler(void);
void LPDMA1_Channel3_IRQHandler(void);
void DMA2D_IRQHandler(void);
void USART1_IRQHandler(void);
void USART2_IRQHandler(void);
void USART3_IRQHandler(void);
void USART6_IRQHandler(void);
void UART4_IRQHandler(void);
void UART5_IRQHandler(void);
void RCC_IRQHandler(void);
void LPUART1_IRQHandler(void);
void LPTIM1_IRQHandler(void);
void LPTIM2_IRQHandler(void);
void LPTIM3_IRQHandler(void);
void LPTIM4_IRQHandler(void);
void UCPD1_IRQHandler(void);
void OTG_HS_IRQHandler(void);

#ifdef __cplusplus
}
#endif
