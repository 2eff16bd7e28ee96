/*
 * Prepares SAI1 block A as a 16-bit, 44.1 kHz audio output fed by a GPDMA channel, and passes that
 * channel's half and complete events to a callback. mavo_hal_sai_init goes from clock and pins
 * through the NS4168 and the block's format to the DMA channel and its interrupt. It leaves the
 * block disabled and starts no transfer. The static record is shared between the init and the
 * interrupt handler.
 */
#include "targets/main_board/mavo_hal/mavo_hal_sai.h"

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "targets/main_board/mavo_hal/mavo_hal_bus.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "targets/main_board/mavo_hal/mavo_hal_clock.h"
#include "targets/main_board/mavo_hal/mavo_hal_dma.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"

#define TAG "MavoHalSAI"

#define SAI_FRAME_RATE_HZ 44100u
#define SAI_MCLK_PER_FRAME 256u
#define SAI_MCKDIV_MAX 63u
#define SAI_DISABLE_POLL_DIVISOR 7000u
#define SAI_DISABLE_POLL_FACTOR 4u
#define SAI_KERNEL_CLOCK_PLL1P 1u
#define SAI_DATA_SIZE_16 4u
#define SAI_FRAME_BITS 32u
#define SAI_FRAME_SYNC_BITS 16u
#define SAI_SLOT_SIZE_16 1u
#define SAI_SLOTS 2u
#define SAI_ALL_SLOTS 0xFFFFu

static MavoHalSai sai;

// Works in tenths so that it rounds up only from .9 on: 22000000 Hz gives 19 tenths and so 2,
// while 20000000 Hz gives 17 tenths and so 1.
uint32_t mavo_hal_sai_mckdiv(uint32_t kernel_hz) {
    uint64_t tenths = (uint64_t)kernel_hz * 10u / (SAI_MCLK_PER_FRAME * SAI_FRAME_RATE_HZ);
    return (uint32_t)(tenths / 10u + (tenths % 10u == 9u ? 1u : 0u));
}

bool mavo_hal_sai_disable(void) {
    SAI1_Block_A->CR1 &= ~(uint32_t)SAI_x_CR1_SAIEN;
    // SAIEN reads as set until the current frame has ended, so it is polled a bounded number of
    // times: a 160 MHz core clock gives 160000000 / 7000 * 4 = 91428 polls.
    for(uint32_t polls = SystemCoreClock / SAI_DISABLE_POLL_DIVISOR * SAI_DISABLE_POLL_FACTOR; polls > 0; polls--) {
        if(!(SAI1_Block_A->CR1 & SAI_x_CR1_SAIEN)) return true;
    }
    return false;
}

// Ties a status flag to the bit that clears it and to its crash message; the handler tests them in
// table order.
typedef struct {
    uint32_t flag;
    uint32_t clear;
    const char* crash;
} SaiDmaError;

static const SaiDmaError sai_dma_errors[] = {
    {DMA_CSR_TOF, DMA_CFCR_TOF, "SAI DMA trigger overrun"},
    {DMA_CSR_USEF, DMA_CFCR_USEF, "SAI DMA user setting error Hi"},
    {DMA_CSR_ULEF, DMA_CFCR_ULEF, "SAI DMA user setting error Lo"},
    {DMA_CSR_DTEF, DMA_CFCR_DTEF, "SAI DMA data transfer error"},
};

static void sai_dma_irq(void* context) {
    (void)context;
    DMA_Channel_TypeDef* channel = mavo_hal_dma_get_gpdma_channel(sai.dma_channel);
    if(channel->CSR & DMA_CSR_TCF) {
        // Cleared before the callback, so that an event raised while the callback runs stays
        // pending. The callback runs in interrupt context and may be unset.
        channel->CFCR = DMA_CFCR_TCF;
        if(sai.callback) sai.callback(MavoHalSaiEventTransferComplete, sai.callback_context);
    }
    if(channel->CSR & DMA_CSR_HTF) {
        channel->CFCR = DMA_CFCR_HTF;
        if(sai.callback) sai.callback(MavoHalSaiEventHalfTransfer, sai.callback_context);
    }
    for(const SaiDmaError& error : sai_dma_errors) {
        if(channel->CSR & error.flag) {
            channel->CFCR = error.clear;
            mavo_crash(error.crash);
        }
    }
}

bool mavo_hal_sai_init(void) {
    RCC->CCIPR2 = (RCC->CCIPR2 & ~RCC_CCIPR2_SAI1SEL) | (SAI_KERNEL_CLOCK_PLL1P << RCC_CCIPR2_SAI1SEL_Pos);
    mavo_hal_bus_enable(MavoHalBusSAI1);

    const GpioPin* const pins[] = {&gpio_i2s_sck, &gpio_i2s_fs, &gpio_i2s_sd};
    for(const GpioPin* pin : pins) {
        mavo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn13);
    }

    sai.ns4168 = ns4168_alloc(&gpio_audio_en);
    ns4168_init(sai.ns4168);

    // The format registers may be changed only while the block is off, so a failed disable ends
    // the init.
    if(!mavo_hal_sai_disable()) {
        MAVO_LOG_E(TAG, "mavo_hal_sai_disable failed");
        return false;
    }
    SAI1->GCR = 0;

    uint32_t kernel_hz = mavo_hal_clock_get_freq(MavoHalClockHwSAI1);
    uint32_t mckdiv = mavo_hal_sai_mckdiv(kernel_hz);
    // Counted in tenths of a hertz: 45158400 Hz with divider 4 gives 441000, which is 44100.0 Hz.
    uint32_t real_freq = (uint32_t)((uint64_t)kernel_hz * 10u / (mckdiv * SAI_MCLK_PER_FRAME));
    MAVO_LOG_I(TAG, "mckdiv: %lu, real_freq: %lu", (unsigned long)mckdiv, (unsigned long)real_freq);
    MAVO_LOG_I(TAG, "error: %.2f%%",
               ((double)real_freq / 10.0 - SAI_FRAME_RATE_HZ) / SAI_FRAME_RATE_HZ * 100.0);
    // The divider field is six bits wide, and a larger value would spill into other CR1 bits. The
    // log lines come first, so the numbers are on record if this check fails.
    mavo_check(mckdiv <= SAI_MCKDIV_MAX);

    SAI_Block_TypeDef* block = SAI1_Block_A;
    // The mode bits stay 0, which is master transmitter, and MONO repeats the first slot's sample
    // in the second.
    block->CR1 = (SAI_DATA_SIZE_16 << SAI_x_CR1_DS_Pos) | SAI_x_CR1_CKSTR | SAI_x_CR1_MONO |
                 (mckdiv << SAI_x_CR1_MCKDIV_Pos);
    block->CR2 = 0;
    // Length fields hold the count minus one: 31 for 32 bits per frame, made of two 16-bit slots,
    // and 15 for a sync that is active over the first slot.
    block->FRCR = ((SAI_FRAME_BITS - 1u) << SAI_x_FRCR_FRL_Pos) | ((SAI_FRAME_SYNC_BITS - 1u) << SAI_x_FRCR_FSALL_Pos) |
                  SAI_x_FRCR_FSDEF | SAI_x_FRCR_FSOFF;
    block->SLOTR = (SAI_SLOT_SIZE_16 << SAI_x_SLOTR_SLOTSZ_Pos) | ((SAI_SLOTS - 1u) << SAI_x_SLOTR_NBSLOT_Pos) |
                   (SAI_ALL_SLOTS << SAI_x_SLOTR_SLOTEN_Pos);
    SAI1->PDMCR = 0;

    mavo_check(mavo_hal_dma_allocate_gpdma_channel(&sai.dma_channel));
    DMA_Channel_TypeDef* channel = mavo_hal_dma_get_gpdma_channel(sai.dma_channel);
    const uint32_t interrupts[] = {DMA_CCR_TCIE, DMA_CCR_HTIE, DMA_CCR_TOIE, DMA_CCR_USEIE, DMA_CCR_ULEIE, DMA_CCR_DTEIE};
    for(uint32_t interrupt : interrupts) channel->CCR |= interrupt;
    mavo_hal_interrupt_set_isr(mavo_hal_dma_get_gpdma_interrupt_id(sai.dma_channel), sai_dma_irq, NULL);

    block->CR1 |= SAI_x_CR1_DMAEN;
    MAVO_LOG_I(TAG, "mavo_hal_sai_init done");
    return true;
}
