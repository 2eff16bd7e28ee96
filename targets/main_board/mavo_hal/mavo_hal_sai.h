#pragma once

// The audio path: SAI1 block A as a master transmitter of 16-bit mono samples, fed by a DMA
// channel, and the amplifier held off. Set up and left idle.

#include <stdbool.h>
#include <stdint.h>

#include "lib/drivers/ns4168/ns4168.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    MavoHalSaiEventHalfTransfer = 0,
    MavoHalSaiEventTransferComplete = 1,
} MavoHalSaiEvent;

typedef void (*MavoHalSaiCallback)(MavoHalSaiEvent event, void* context);

typedef struct {
    MavoHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    uint32_t dma_data_ptr;
    uint32_t dma_data_size;
    NS4168* ns4168;
} MavoHalSai;

// False when the audio block could not be stopped.
bool mavo_hal_sai_init(void);
bool mavo_hal_sai_disable(void);
// The master clock divider for kernel clock `kernel_hz`, rounded up when its first decimal is 9.
uint32_t mavo_hal_sai_mckdiv(uint32_t kernel_hz);

#ifdef __cplusplus
}
#endif
