/*
 * Gives C and C++ code one way to hook routines onto peripheral interrupts: an id picks the
 * source, a signed priority its urgency, and a routine travels with a context pointer. Ids are
 * this interface's own numbers, while the name lookup takes a processor exception number, so the
 * two must not be mixed: id 3 is a DMA channel, but exception 3 is named "HardFault".
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Ids are dense from 0, so GPDMA1 channel n is 1 + n (channel 15 is 16) and MavoHalInterruptIdMax
// is 38, the number of ids. A new id belongs before Max to keep that count right.
typedef enum {
    MavoHalInterruptIdSdMmc1 = 0,
    MavoHalInterruptIdGPDMA1Channel0,
    MavoHalInterruptIdGPDMA1Channel1,
    MavoHalInterruptIdGPDMA1Channel2,
    MavoHalInterruptIdGPDMA1Channel3,
    MavoHalInterruptIdGPDMA1Channel4,
    MavoHalInterruptIdGPDMA1Channel5,
    MavoHalInterruptIdGPDMA1Channel6,
    MavoHalInterruptIdGPDMA1Channel7,
    MavoHalInterruptIdGPDMA1Channel8,
    MavoHalInterruptIdGPDMA1Channel9,
    MavoHalInterruptIdGPDMA1Channel10,
    MavoHalInterruptIdGPDMA1Channel11,
    MavoHalInterruptIdGPDMA1Channel12,
    MavoHalInterruptIdGPDMA1Channel13,
    MavoHalInterruptIdGPDMA1Channel14,
    MavoHalInterruptIdGPDMA1Channel15,
    MavoHalInterruptIdLPDMA1Channel0,
    MavoHalInterruptIdLPDMA1Channel1,
    MavoHalInterruptIdLPDMA1Channel2,
    MavoHalInterruptIdLPDMA1Channel3,
    MavoHalInterruptIdDMA2D,
    MavoHalInterruptIdGPU2D,
    MavoHalInterruptIdGPU2DError,
    MavoHalInterruptIdUsart1,
    MavoHalInterruptIdUsart2,
    MavoHalInterruptIdUsart3,
    MavoHalInterruptIdUsart6,
    MavoHalInterruptIdUart4,
    MavoHalInterruptIdUart5,
    MavoHalInterruptIdRcc,
    MavoHalInterruptIdLPUART1,
    MavoHalInterruptIdLPTIM1,
    MavoHalInterruptIdLPTIM2,
    MavoHalInterruptIdLPTIM3,
    MavoHalInterruptIdLPTIM4,
    MavoHalInterruptIdUCPD1,
    MavoHalInterruptIdUSBHS,
    MavoHalInterruptIdMax,
} MavoHalInterruptId;

// Larger values are the more urgent ones, the reverse of the controller levels in mavo_hal_nvic.h,
// where 0 is most urgent and a level is unsigned. A value such as -3 must be translated before it
// reaches the controller.
typedef enum {
    MavoHalInterruptPriorityLowest = -3,
    MavoHalInterruptPriorityLower = -2,
    MavoHalInterruptPriorityLow = -1,
    MavoHalInterruptPriorityNormal = 0,
    MavoHalInterruptPriorityHigh = 1,
    MavoHalInterruptPriorityHigher = 2,
    MavoHalInterruptPriorityHighest = 3,
    MavoHalInterruptPriorityKamiSama = 6,
} MavoHalInterruptPriority;

typedef void (*MavoHalInterruptISR)(void* context);

typedef struct {
    MavoHalInterruptISR isr;
    void* context;
} MavoHalInterruptISRPair;

void mavo_hal_interrupt_init(void);
// Attaches `isr` (or detaches, given NULL); attaching to an id that has a routine is a crash.
void mavo_hal_interrupt_set_isr_ex(MavoHalInterruptId index, MavoHalInterruptPriority priority,
                                   MavoHalInterruptISR isr, void* context);
// Normal priority once the kernel runs, KamiSama before.
void mavo_hal_interrupt_set_isr(MavoHalInterruptId index, MavoHalInterruptISR isr, void* context);

// A short name of an exception for diagnostics, or NULL.
const char* mavo_hal_interrupt_get_name(uint8_t exception_number);

#ifdef __cplusplus
}
#endif
