/*
 * Routes the controller's interrupts to handlers registered at run time, and deals with some
 * system exceptions directly. A driver registers a function and a context under an id, which
 * selects both the interrupt line and the slot for the pair. The generated vectors fetch that pair
 * and call it. The clock failure handlers reset the system, except when the low-speed clock turns
 * out to be still running, and hard and floating-point faults crash.
 */
#include "targets/main_board/mavo_hal/mavo_hal_interrupt.h"

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "platform/cpu/cpu.h"
#include "targets/main_board/mavo_hal/mavo_hal_nvic.h"
#include "targets/main_board/mavo_hal/mavo_hal_power.h"

#define TAG "MavoHalInterrupt"

#define INTERRUPT_NO_LINE 0xFFFFu
// Interrupt levels run backwards, with 0 the most urgent, so a priority is subtracted from this
// base.
#define INTERRUPT_PRIORITY_BASE 10
#define INTERRUPT_TAMP_LINE 4u
#define INTERRUPT_FPU_LINE 95u
#define INTERRUPT_LOWEST_LEVEL 15u
#define INTERRUPT_FPU_SOURCES 0x3Fu

// The controller's interrupt line behind each id.
static const uint16_t interrupt_lines[MavoHalInterruptIdMax] = {
    78,                                  // SdMmc1
    29, 30, 31, 32, 33, 34, 35, 36,      // GPDMA1 channels 0 to 7
    80, 81, 82, 83, 84, 85, 86, 87,      // GPDMA1 channels 8 to 15
    114, 115, 116, 117,                  // LPDMA1 channels 0 to 3
    118,                                 // DMA2D
    INTERRUPT_NO_LINE, INTERRUPT_NO_LINE,  // GPU2D, GPU2DError
    61, 62, 63, 126, 64, 65,             // USART1, USART2, USART3, USART6, UART4, UART5
    9,                                   // RCC
    66,                                  // LPUART1
    67, 68, 98, 110,                     // LPTIM1 to LPTIM4
    106,                                 // UCPD1
    73,                                  // USB high speed
};

// Indexed by id, like the line table. A NULL isr marks a free slot.
static volatile MavoHalInterruptISRPair interrupt_isrs[MavoHalInterruptIdMax];

// KamiSama is accepted by name, in addition to the range from Lowest to Highest.
static bool interrupt_priority_is_valid(MavoHalInterruptPriority priority) {
    return (priority >= MavoHalInterruptPriorityLowest && priority <= MavoHalInterruptPriorityHighest) ||
           priority == MavoHalInterruptPriorityKamiSama;
}

// A NULL isr detaches the handler. The priority has to be valid even then, though only attaching
// uses it.
void mavo_hal_interrupt_set_isr_ex(MavoHalInterruptId index, MavoHalInterruptPriority priority,
                                   MavoHalInterruptISR isr, void* context) {
    mavo_check((uint32_t)index < MavoHalInterruptIdMax);
    mavo_check(interrupt_priority_is_valid(priority));
    uint32_t line = interrupt_lines[index];
    // An id without a line, such as GPU2D, cannot be registered.
    mavo_check(line != INTERRUPT_NO_LINE);

    if(isr) {
        // Detach first.
        mavo_check(interrupt_isrs[index].isr == NULL);
    } else {
        // The line is silenced before the slot is emptied, because a vector that finds a NULL isr
        // fails the check in interrupt_call.
        mavo_hal_nvic_disable(line);
        mavo_hal_nvic_clear_pending(line);
    }
    interrupt_isrs[index].isr = isr;
    interrupt_isrs[index].context = context;
    // The function and context have to be in place before the line is enabled, as the vector may
    // run at once.
    cpu_barrier();
    if(isr) {
        // Drops an interrupt left over from before, so that the new handler is not called for it.
        mavo_hal_nvic_clear_pending(line);
        // A priority value of 2 gives level 8. The level is set before the line is enabled, so no
        // interrupt runs at an old one.
        mavo_hal_nvic_set_priority(line, (uint32_t)(INTERRUPT_PRIORITY_BASE - priority));
        mavo_hal_nvic_enable(line);
    }
}

// The priority depends on whether the kernel runs at the time of the call, and it is not adjusted
// later: a handler attached before the kernel starts keeps KamiSama.
void mavo_hal_interrupt_set_isr(MavoHalInterruptId index, MavoHalInterruptISR isr, void* context) {
    MavoHalInterruptPriority priority =
        mavo_kernel_is_running() ? MavoHalInterruptPriorityNormal : MavoHalInterruptPriorityKamiSama;
    mavo_hal_interrupt_set_isr_ex(index, priority, isr, context);
}

void mavo_hal_interrupt_init(void) {
    // Level 0 is the most urgent, for the line that reports a failure of the low-speed clock.
    mavo_hal_nvic_set_priority(INTERRUPT_TAMP_LINE, 0);
    mavo_hal_nvic_enable(INTERRUPT_TAMP_LINE);

    // At the lowest level, work in PendSV waits until more urgent handlers have finished.
    mavo_hal_nvic_set_system_priority(CPU_EXCEPTION_PENDSV, INTERRUPT_LOWEST_LEVEL);

    mavo_hal_nvic_set_priority(INTERRUPT_FPU_LINE, INTERRUPT_LOWEST_LEVEL);
    mavo_hal_nvic_enable(INTERRUPT_FPU_LINE);
    // Clears the six bits of 0x3F and leaves the rest of the register as it was.
    SYSCFG->FPUIMR &= ~(uint32_t)INTERRUPT_FPU_SOURCES;

    // Gives usage, bus and memory faults their own exceptions. With these bits clear, they would
    // escalate to HardFault.
    SCB->SHCSR |= SCB_SHCSR_USGFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_MEMFAULTENA_Msk;

    MAVO_LOG_I(TAG, "Init OK");
}

static void interrupt_call(MavoHalInterruptId index) {
    // Read into a local, so that the pointer checked is the pointer called. An interrupt on a line
    // with no handler fails the check.
    MavoHalInterruptISR isr = interrupt_isrs[index].isr;
    mavo_check(isr);
    isr(interrupt_isrs[index].context);
}

// Defines one vector function bound to a fixed id. The handler has to be the vector of the line
// that interrupt_lines gives for that id, or the wrong driver is called.
#define INTERRUPT_VECTOR(handler, id) \
    void handler(void) {              \
        interrupt_call(id);           \
    }

extern "C" {

// These sit inside extern "C" because the vector table refers to them by their unmangled names.
INTERRUPT_VECTOR(SDMMC1_IRQHandler, MavoHalInterruptIdSdMmc1)
INTERRUPT_VECTOR(GPDMA1_Channel0_IRQHandler, MavoHalInterruptIdGPDMA1Channel0)
INTERRUPT_VECTOR(GPDMA1_Channel1_IRQHandler, MavoHalInterruptIdGPDMA1Channel1)
INTERRUPT_VECTOR(GPDMA1_Channel2_IRQHandler, MavoHalInterruptIdGPDMA1Channel2)
INTERRUPT_VECTOR(GPDMA1_Channel3_IRQHandler, MavoHalInterruptIdGPDMA1Channel3)
INTERRUPT_VECTOR(GPDMA1_Channel4_IRQHandler, MavoHalInterruptIdGPDMA1Channel4)
INTERRUPT_VECTOR(GPDMA1_Channel5_IRQHandler, MavoHalInterruptIdGPDMA1Channel5)
INTERRUPT_VECTOR(GPDMA1_Channel6_IRQHandler, MavoHalInterruptIdGPDMA1Channel6)
INTERRUPT_VECTOR(GPDMA1_Channel7_IRQHandler, MavoHalInterruptIdGPDMA1Channel7)
INTERRUPT_VECTOR(GPDMA1_Channel8_IRQHandler, MavoHalInterruptIdGPDMA1Channel8)
INTERRUPT_VECTOR(GPDMA1_Channel9_IRQHandler, MavoHalInterruptIdGPDMA1Channel9)
INTERRUPT_VECTOR(GPDMA1_Channel10_IRQHandler, MavoHalInterruptIdGPDMA1Channel10)
INTERRUPT_VECTOR(GPDMA1_Channel11_IRQHandler, MavoHalInterruptIdGPDMA1Channel11)
INTERRUPT_VECTOR(GPDMA1_Channel12_IRQHandler, MavoHalInterruptIdGPDMA1Channel12)
INTERRUPT_VECTOR(GPDMA1_Channel13_IRQHandler, MavoHalInterruptIdGPDMA1Channel13)
INTERRUPT_VECTOR(GPDMA1_Channel14_IRQHandler, MavoHalInterruptIdGPDMA1Channel14)
INTERRUPT_VECTOR(GPDMA1_Channel15_IRQHandler, MavoHalInterruptIdGPDMA1Channel15)
INTERRUPT_VECTOR(LPDMA1_Channel0_IRQHandler, MavoHalInterruptIdLPDMA1Channel0)
INTERRUPT_VECTOR(LPDMA1_Channel1_IRQHandler, MavoHalInterruptIdLPDMA1Channel1)
INTERRUPT_VECTOR(LPDMA1_Channel2_IRQHandler, MavoHalInterruptIdLPDMA1Channel2)
INTERRUPT_VECTOR(LPDMA1_Channel3_IRQHandler, MavoHalInterruptIdLPDMA1Channel3)
INTERRUPT_VECTOR(DMA2D_IRQHandler, MavoHalInterruptIdDMA2D)
INTERRUPT_VECTOR(USART1_IRQHandler, MavoHalInterruptIdUsart1)
INTERRUPT_VECTOR(USART2_IRQHandler, MavoHalInterruptIdUsart2)
INTERRUPT_VECTOR(USART3_IRQHandler, MavoHalInterruptIdUsart3)
INTERRUPT_VECTOR(USART6_IRQHandler, MavoHalInterruptIdUsart6)
INTERRUPT_VECTOR(UART4_IRQHandler, MavoHalInterruptIdUart4)
INTERRUPT_VECTOR(UART5_IRQHandler, MavoHalInterruptIdUart5)
INTERRUPT_VECTOR(RCC_IRQHandler, MavoHalInterruptIdRcc)
INTERRUPT_VECTOR(LPUART1_IRQHandler, MavoHalInterruptIdLPUART1)
INTERRUPT_VECTOR(LPTIM1_IRQHandler, MavoHalInterruptIdLPTIM1)
INTERRUPT_VECTOR(LPTIM2_IRQHandler, MavoHalInterruptIdLPTIM2)
INTERRUPT_VECTOR(LPTIM3_IRQHandler, MavoHalInterruptIdLPTIM3)
INTERRUPT_VECTOR(LPTIM4_IRQHandler, MavoHalInterruptIdLPTIM4)
INTERRUPT_VECTOR(UCPD1_IRQHandler, MavoHalInterruptIdUCPD1)
INTERRUPT_VECTOR(OTG_HS_IRQHandler, MavoHalInterruptIdUSBHS)

void NMI_Handler(void) {
    // An NMI from another source is ignored.
    if(!(RCC->CIFR & RCC_CIFR_CSSF)) return;
    // Hardware does not clear this flag by itself; left set, it would raise the NMI again.
    RCC->CICR = RCC_CICR_CSSC;
    MAVO_LOG_E(TAG, "HSE CSS fired: resetting system");
    mavo_hal_power_reset();
}

void TAMP_IRQHandler(void) {
    // Other events on this line are ignored.
    if(!(RCC->BDCR & RCC_BDCR_LSECSSD)) return;
    // Detection is switched off before the clock's state is judged by its ready flag.
    RCC->BDCR &= ~(uint32_t)RCC_BDCR_LSECSSON;
    if(!(RCC->BDCR & RCC_BDCR_LSERDY)) {
        MAVO_LOG_E(TAG, "LSE CSS fired: resetting system");
        mavo_hal_power_reset();
    }
    MAVO_LOG_E(TAG, "LSE CSS fired: but LSE is alive");
    // The clock still runs, so detection is switched back on and the system carries on without a
    // reset.
    RCC->BDCR |= RCC_BDCR_LSECSSON;
}

void HardFault_Handler(void) {
    mavo_crash("HardFault");
}

void FPU_IRQHandler(void) {
    mavo_crash("FpuFault");
}

// Empty, so a debug monitor exception returns straight to the interrupted code.
void DebugMon_Handler(void) {
}

}  // extern "C"
