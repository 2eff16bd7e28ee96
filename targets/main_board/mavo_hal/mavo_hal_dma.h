#pragma once

// The general-purpose DMA channels, handed out from a pool.

#include <stdbool.h>
#include <stdint.h>

#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "targets/main_board/mavo_hal/mavo_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAVO_HAL_DMA_GPDMA_CHANNELS 16u

// Bus clocks of the general-purpose and low-power DMA controllers on.
void mavo_hal_dma_init_early(void);
void mavo_hal_dma_deinit_early(void);

// Channels 11 down to 0; false when none is free.
bool mavo_hal_dma_allocate_gpdma_channel(uint32_t* channel);
void mavo_hal_dma_free_gpdma_channel(uint32_t channel);
MavoHalInterruptId mavo_hal_dma_get_gpdma_interrupt_id(uint32_t channel);
// The channel's register block.
DMA_Channel_TypeDef* mavo_hal_dma_get_gpdma_channel(uint32_t channel);
// Stops the channel and returns its registers to their reset values.
void mavo_hal_dma_reset_gpdma_channel(uint32_t channel);

#ifdef __cplusplus
}
#endif
