/*
 * Runs the front panel's row scan in hardware and uses interrupts only to time the hand-over of
 * new data. TIM5 sets the step: its update event starts a TIM8 burst of GCLK periods, its channel
 * 2 makes the latch pulse, and a triggered DMA channel sends one row byte a step to SPI2 from a
 * table it replays without end. front_display_scan_data_sync_enable arms a one-shot chain: the end
 * of a table pass, then TIM5's compare, then front_display_driver_sync_step.
 * front_display_scan_init must come first, and nothing moves until front_display_scan_start.
 */
#include <string.h>

#include "applications/services/front_display/front_display_driver.h"
#include "lib/mavo/core/check.h"
#include "platform/chip/tim.h"
#include "platform/cpu/cpu.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "targets/main_board/mavo_hal/mavo_hal_dma.h"
#include "targets/main_board/mavo_hal/mavo_hal_gpio.h"
#include "targets/main_board/mavo_hal/mavo_hal_nvic.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"
#include "targets/main_board/src/vectors.h"

#define FRONT_DISPLAY_SCAN_STEPS 24u
#define FRONT_DISPLAY_SCAN_OFF 0x20u
// The DMA request line of SPI2's transmitter and the DMA trigger input that steps the scan.
#define FRONT_DISPLAY_SCAN_DMA_REQUEST 9u
#define FRONT_DISPLAY_SCAN_DMA_TRIGGER 46u
#define FRONT_DISPLAY_TIM8_CLOCK_ENABLE (1u << 13)
#define FRONT_DISPLAY_TIM8_RESET (1u << 13)
#define FRONT_DISPLAY_TIM_CCER_CC4NE (1u << 14)
// Timer field values.
#define TIM_MMS_UPDATE 2u
#define TIM_OC_TOGGLE 3u
#define TIM_OC_PWM1 6u
#define TIM_SMS_TRIGGER 6u
// TIM8's internal trigger 3 is TIM5's trigger output.
#define TIM8_TS_TIM5 3u
// Scan timer: 10 MHz ticks, 180 ticks a step; compare at tick 170 (sync), latch at tick 176.
#define SCAN_TIMER_PRESCALER 15u
// 180 ticks of 0.1 us make a step of 18 us, so a pass of 24 steps takes 432 us.
#define SCAN_TIMER_RELOAD 179u
#define SCAN_TIMER_SYNC_TICK 170u
#define SCAN_TIMER_LATCH_TICK 176u
// GCLK timer: 16 MHz ticks, period 2, 138 periods a step.
#define GCLK_TIMER_PRESCALER 9u
#define GCLK_TIMER_RELOAD 1u
// The register holds one less than the count: 138 periods of 2 ticks at 16 MHz take 17.25 us, so a
// burst ends before the next 18 us step triggers another.
#define GCLK_TIMER_REPETITIONS 137u
// Row SPI: 8-bit frames, divider 8 (20 MHz from the system clock).
#define ROW_SPI_DATA_SIZE_8 7u
#define ROW_SPI_DIVIDER_8 2u
#define ROW_SPI_TRANSMIT_ONLY 1u
#define ROW_SPI_KERNEL_SYSCLK 1u

// The DMA loads these six words by itself, so their order must match the update bits set in cllr.
typedef struct {
    uint32_t ctr1;
    uint32_t ctr2;
    uint32_t cbr1;
    uint32_t csar;
    uint32_t cdar;
    uint32_t cllr;
} FrontDisplayDmaLinkNode;

// The DMA reads the node and the table directly from memory, so both must keep their address while
// the channel runs.
typedef struct {
    FrontDisplayDmaLinkNode dma_link_node;
    uint32_t dma_channel;
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_STEPS];
} FrontDisplayScan;

static FrontDisplayScan scan __attribute__((aligned(4)));

static const uint8_t front_display_scan_active[FRONT_DISPLAY_SCAN_STEPS] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

static const GpioPin* const front_display_scan_pins[] = {
    &gpio_front_display_gclk,
    &gpio_front_display_scan_clk,
    &gpio_front_display_scan_sdi,
    &gpio_front_display_scan_latch,
};

static DMA_Channel_TypeDef* front_display_scan_channel(void) {
    return mavo_hal_dma_get_gpdma_channel(scan.dma_channel);
}

static void front_display_scan_dma_isr(void* context) {
    (void)context;
    DMA_Channel_TypeDef* channel = front_display_scan_channel();
    // TCF is set at the end of each pass, armed or not, so the enable bit is tested as well.
    if(!(channel->CCR & DMA_CCR_TCIE) || !(channel->CSR & DMA_CSR_TCF)) return;
    channel->CFCR = DMA_CFCR_TCF;
    channel->CCR &= ~(uint32_t)DMA_CCR_TCIE;
    // The compare matches in each step, so CC1IF is usually set already; left set, it would raise
    // the interrupt at once instead of at tick 170. Flags clear on a written zero, so the ones
    // leave the others alone.
    TIM5->SR = ~(uint32_t)TIM_SR_CC1IF;
    TIM5->DIER |= TIM_DIER_CC1IE;
}

extern "C" void TIM5_IRQHandler(void) {
    if(!(TIM5->DIER & TIM_DIER_CC1IE) || !(TIM5->SR & TIM_SR_CC1IF)) return;
    TIM5->SR = ~(uint32_t)TIM_SR_CC1IF;
    front_display_driver_sync_step();
    // One shot: the compare stays silent until the DMA interrupt arms it again.
    TIM5->DIER &= ~(uint32_t)TIM_DIER_CC1IE;
}

static void front_display_scan_timer_init(void) {
    RCC->APB1ENR1 |= RCC_APB1ENR1_TIM5EN;
    TIM5->PSC = SCAN_TIMER_PRESCALER;
    TIM5->ARR = SCAN_TIMER_RELOAD;
    TIM5->CR1 = TIM_CR1_ARPE;
    TIM5->CR2 = TIM_MMS_UPDATE << TIM_CR2_MMS_Pos;
    TIM5->CCMR1 = (TIM_OC_TOGGLE << TIM_CCMR1_OC1M_Pos) | (TIM_OC_PWM1 << TIM_CCMR1_OC2M_Pos);
    TIM5->CCR1 = SCAN_TIMER_SYNC_TICK;
    TIM5->CCR2 = SCAN_TIMER_LATCH_TICK;
    // Only channel 2 drives a pin. PWM mode 1 with inverted polarity keeps it low for ticks 0 to
    // 175 and high for 176 to 179, a 0.4 us latch pulse at the end of the step.
    TIM5->CCER = TIM_CCER_CC2E | TIM_CCER_CC2P;
    TIM5->BDTR = TIM_BDTR_MOE;
    // Loads the buffered prescaler and reload value now; the flag this raises is cleared on the
    // next line.
    TIM5->EGR = TIM_EGR_UG;
    TIM5->SR = 0;
    mavo_hal_gpio_init_ex(&gpio_front_display_scan_latch, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn2);
    mavo_hal_nvic_set_priority(TIM5_IRQn, 0);
    mavo_hal_nvic_clear_pending(TIM5_IRQn);
    mavo_hal_nvic_enable(TIM5_IRQn);
}

static void front_display_gclk_timer_init(void) {
    RCC->APB2ENR |= FRONT_DISPLAY_TIM8_CLOCK_ENABLE;
    TIM8->PSC = GCLK_TIMER_PRESCALER;
    TIM8->ARR = GCLK_TIMER_RELOAD;
    TIM8->RCR = GCLK_TIMER_REPETITIONS;
    // One-pulse mode stops the counter at its update event, which comes only after all
    // repetitions, so one trigger gives one whole burst.
    TIM8->CR1 = TIM_CR1_OPM;
    TIM8->SMCR = (TIM8_TS_TIM5 << TIM_SMCR_TS_Pos) | (TIM_SMS_TRIGGER << TIM_SMCR_SMS_Pos);
    TIM8->CCMR2 = (TIM_OC_PWM1 << TIM_CCMR2_OC4M_Pos) | TIM_CCMR2_OC4PE;
    TIM8->CCR4 = 1;
    TIM8->CCER = FRONT_DISPLAY_TIM_CCER_CC4NE | TIM_CCER_CC4NP;
    TIM8->BDTR = TIM_BDTR_MOE;
    TIM8->EGR = TIM_EGR_UG;
    TIM8->SR = 0;
    mavo_hal_gpio_init_ex(&gpio_front_display_gclk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn3);
}

static void front_display_row_spi_init(void) {
    RCC->APB1ENR1 |= RCC_APB1ENR1_SPI2EN;
    RCC->CCIPR1 = (RCC->CCIPR1 & ~(uint32_t)RCC_CCIPR1_SPI2SEL_Msk) | (ROW_SPI_KERNEL_SYSCLK << RCC_CCIPR1_SPI2SEL_Pos);
    SPI2->CFG1 = (ROW_SPI_DATA_SIZE_8 << SPI_CFG1_DSIZE_Pos) | (ROW_SPI_DIVIDER_8 << SPI_CFG1_MBR_Pos) |
                 SPI_CFG1_TXDMAEN;
    SPI2->CFG2 = SPI_CFG2_MASTER | (ROW_SPI_TRANSMIT_ONLY << SPI_CFG2_COMM_Pos) | SPI_CFG2_SSM;
    // A transfer size of zero leaves the transaction open, so the single CSTART below also covers
    // the bytes the DMA writes later.
    SPI2->CR2 = 0;
    // With software slave select, SSI must be high before SPE is set, or the SPI would report a
    // mode fault and leave master mode.
    SPI2->CR1 = SPI_CR1_SSI;
    SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
    *(Register8*)&SPI2->TXDR = FRONT_DISPLAY_SCAN_OFF;
    SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE | SPI_CR1_CSTART;
    mavo_hal_gpio_init_ex(&gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn5);
    mavo_hal_gpio_init_ex(&gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn3);
}

static void front_display_scan_dma_init(void) {
    mavo_check(mavo_hal_dma_allocate_gpdma_channel(&scan.dma_channel));
    FrontDisplayDmaLinkNode* node = &scan.dma_link_node;
    uint32_t node_address = cpu_bus_address(node);
    node->ctr1 = DMA_CTR1_SINC;
    // Each one-byte burst waits for a rising trigger edge as well as SPI2's request; the request
    // alone would let the table run out at SPI speed.
    node->ctr2 = (FRONT_DISPLAY_SCAN_DMA_REQUEST << DMA_CTR2_REQSEL_Pos) | DMA_CTR2_DREQ |
                 (3u << DMA_CTR2_TRIGM_Pos) | (FRONT_DISPLAY_SCAN_DMA_TRIGGER << DMA_CTR2_TRIGSEL_Pos) |
                 (1u << DMA_CTR2_TRIGPOL_Pos);
    node->cbr1 = FRONT_DISPLAY_SCAN_STEPS;
    node->csar = cpu_bus_address(scan.scan_order_table);
    node->cdar = cpu_bus_address(&SPI2->TXDR);
    // The node links to itself and reloads all six registers, so source and count start over after
    // 24 bytes without software.
    node->cllr = DMA_CLLR_UT1 | DMA_CLLR_UT2 | DMA_CLLR_UB1 | DMA_CLLR_USA | DMA_CLLR_UDA | DMA_CLLR_ULL |
                 (node_address & DMA_CLLR_LA_Msk);
    DMA_Channel_TypeDef* channel = front_display_scan_channel();
    channel->CLBAR = node_address & DMA_CLBAR_LBA_Msk;
    channel->CTR1 = node->ctr1;
    channel->CTR2 = node->ctr2;
    channel->CBR1 = node->cbr1;
    channel->CSAR = node->csar;
    channel->CDAR = node->cdar;
    channel->CLLR = node->cllr;
    channel->CCR = 3u << DMA_CCR_PRIO_Pos;
    mavo_hal_interrupt_set_isr_ex(mavo_hal_dma_get_gpdma_interrupt_id(scan.dma_channel),
                                  MavoHalInterruptPriorityKamiSama, front_display_scan_dma_isr, NULL);
    channel->CCR |= DMA_CCR_EN;
}

void front_display_scan_init(void) {
    memset(&scan, 0, sizeof(scan));
    memset(scan.scan_order_table, FRONT_DISPLAY_SCAN_OFF, sizeof(scan.scan_order_table));
    // TIM5 goes first because its forced update also raises the trigger output, and at this point
    // neither TIM8 nor the DMA is set up to react.
    front_display_scan_timer_init();
    front_display_gclk_timer_init();
    front_display_row_spi_init();
    front_display_scan_dma_init();
}

void front_display_scan_deinit(void) {
    mavo_hal_dma_free_gpdma_channel(scan.dma_channel);
    RCC->APB1RSTR1 |= RCC_APB1RSTR1_SPI2RST;
    RCC->APB1RSTR1 &= ~(uint32_t)RCC_APB1RSTR1_SPI2RST;
    RCC->APB1ENR1 &= ~(uint32_t)RCC_APB1ENR1_SPI2EN;
    RCC->APB2RSTR |= FRONT_DISPLAY_TIM8_RESET;
    RCC->APB2RSTR &= ~(uint32_t)FRONT_DISPLAY_TIM8_RESET;
    RCC->APB2ENR &= ~(uint32_t)FRONT_DISPLAY_TIM8_CLOCK_ENABLE;
    // The interrupt goes off before the timer is reset and loses its clock, so the handler cannot
    // run on a dead timer.
    mavo_hal_nvic_disable(TIM5_IRQn);
    mavo_hal_nvic_clear_pending(TIM5_IRQn);
    RCC->APB1RSTR1 |= RCC_APB1RSTR1_TIM5RST;
    RCC->APB1RSTR1 &= ~(uint32_t)RCC_APB1RSTR1_TIM5RST;
    RCC->APB1ENR1 &= ~(uint32_t)RCC_APB1ENR1_TIM5EN;
    for(const GpioPin* pin : front_display_scan_pins) mavo_hal_gpio_init_simple(pin, GpioModeInput);
}

void front_display_scan_start(void) {
    TIM5->CR1 |= TIM_CR1_CEN;
}

// Changes only the row bytes; timers, DMA and the sync chain keep running. The DMA reads this
// table live, so a change shows from the next byte fetched, possibly in mid-pass.
void front_display_scan_output_enable(bool enable) {
    if(enable) {
        memcpy(scan.scan_order_table, front_display_scan_active, sizeof(scan.scan_order_table));
    } else {
        memset(scan.scan_order_table, FRONT_DISPLAY_SCAN_OFF, sizeof(scan.scan_order_table));
    }
}

void front_display_scan_data_sync_enable(void) {
    DMA_Channel_TypeDef* channel = front_display_scan_channel();
    // Drops the mark of an earlier pass; left set, it would fire the interrupt at once instead of
    // at the next pass end.
    channel->CFCR = DMA_CFCR_TCF;
    channel->CCR |= DMA_CCR_TCIE;
}
