/*
 * Hands out general-purpose DMA channels from a static pool and brings their registers back to a
 * known state. Allocation and release both reset the channel and detach its interrupt handler, so
 * a new owner inherits neither settings nor callbacks and must install its own handler afterwards.
 */
#include "targets/main_board/mavo_hal/mavo_hal_dma.h"

#include "lib/mavo/core/check.h"
#include "platform/cpu/cpu.h"

// Channels 12 to 15 are the two-dimensional ones, kept for a separate allocator.
#define DMA_POOL_FIRST_RESERVED 12u
#define DMA_CHANNEL_FLAGS_ALL \
    (DMA_CFCR_TCF | DMA_CFCR_HTF | DMA_CFCR_DTEF | DMA_CFCR_ULEF | DMA_CFCR_USEF | DMA_CFCR_SUSPF | DMA_CFCR_TOF)

typedef struct {
    bool allocated;
    // Filled in on allocation and meaningful only while the entry is allocated.
    MavoHalInterruptId interrupt_id;
} DmaPoolEntry;

static DmaPoolEntry dma_pool[MAVO_HAL_DMA_GPDMA_CHANNELS];

void mavo_hal_dma_init_early(void) {
    RCC->AHB1ENR |= RCC_AHB1ENR_GPDMA1EN;
    RCC->AHB3ENR |= RCC_AHB3ENR_LPDMA1EN;
}

void mavo_hal_dma_deinit_early(void) {
    RCC->AHB1ENR &= ~(uint32_t)RCC_AHB1ENR_GPDMA1EN;
    RCC->AHB3ENR &= ~(uint32_t)RCC_AHB3ENR_LPDMA1EN;
}

DMA_Channel_TypeDef* mavo_hal_dma_get_gpdma_channel(uint32_t channel) {
    mavo_check(channel < MAVO_HAL_DMA_GPDMA_CHANNELS);
    return DMA_CHANNEL(cpu_bus_address(GPDMA1), channel);
}

void mavo_hal_dma_reset_gpdma_channel(uint32_t channel) {
    DMA_Channel_TypeDef* regs = mavo_hal_dma_get_gpdma_channel(channel);
    // A running channel has to be suspended before it can be reset. An idle one skips the wait, as
    // its suspend flag might never rise.
    if(regs->CCR & DMA_CCR_EN) {
        regs->CCR |= DMA_CCR_SUSP;
        while(!(regs->CSR & DMA_CSR_SUSPF)) {
        }
    }
    regs->CCR |= DMA_CCR_RESET;
    regs->CFCR = DMA_CHANNEL_FLAGS_ALL;
    regs->CCR = 0;
    regs->CTR1 = 0;
    regs->CTR2 = 0;
    regs->CBR1 = 0;
    regs->CSAR = 0;
    regs->CDAR = 0;
    regs->CLLR = 0;
}

bool mavo_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    mavo_check(channel);
    bool found = false;
    // Finding and marking an entry must be one step, or two callers could receive the same
    // channel.
    MAVO_CRITICAL_ENTER();
    // Compares before decrementing, so the first index is 11, the last is 0, and the unsigned
    // counter never wraps inside the loop.
    for(uint32_t index = DMA_POOL_FIRST_RESERVED; index-- > 0;) {
        if(dma_pool[index].allocated) continue;
        dma_pool[index].allocated = true;
        dma_pool[index].interrupt_id = (MavoHalInterruptId)(MavoHalInterruptIdGPDMA1Channel0 + index);
        mavo_hal_interrupt_set_isr(dma_pool[index].interrupt_id, NULL, NULL);
        mavo_hal_dma_reset_gpdma_channel(index);
        *channel = index;
        found = true;
        break;
    }
    MAVO_CRITICAL_EXIT();
    // On false, the caller's variable has not been written.
    return found;
}

void mavo_hal_dma_free_gpdma_channel(uint32_t channel) {
    mavo_check(channel < MAVO_HAL_DMA_GPDMA_CHANNELS);
    MAVO_CRITICAL_ENTER();
    // Marked free before the reset, but the critical section keeps others from taking the channel
    // until both are done.
    dma_pool[channel].allocated = false;
    mavo_hal_dma_reset_gpdma_channel(channel);
    mavo_hal_interrupt_set_isr((MavoHalInterruptId)(MavoHalInterruptIdGPDMA1Channel0 + channel), NULL, NULL);
    MAVO_CRITICAL_EXIT();
}

MavoHalInterruptId mavo_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    mavo_check(channel < MAVO_HAL_DMA_GPDMA_CHANNELS);
    // Channels 12 to 15 are never marked allocated here, so asking for their interrupt crashes
    // too.
    mavo_check(dma_pool[channel].allocated);
    return dma_pool[channel].interrupt_id;
}
