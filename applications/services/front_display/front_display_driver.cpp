/*
 * Drives the LED driver chips through the OCTOSPI and one DMA channel. Init sets up the link and
 * writes the chip registers by polling, start sends blank frames, and real frames follow through
 * front_display_driver_send_frame. A frame is encoded into spi_buf and its transfer armed; the
 * scan's sync step starts the DMA, and the completion interrupt counts blank frames or calls the
 * callback. Register writes and frames share spi_buf, so a new encode has to wait until the
 * previous transfer has finished.
 */
#include "applications/services/front_display/front_display_driver.h"

#include <string.h>

#include "applications/services/front_display/front_display.h"
#include "applications/services/front_display/front_display_link.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "platform/chip/octospi.h"
#include "platform/chip/octospim.h"
#include "platform/cpu/cpu.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "targets/main_board/mavo_hal/mavo_hal_dma.h"
#include "targets/main_board/mavo_hal/mavo_hal_gpio.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"

// The DMA request line of OCTOSPI1.
#define FRONT_DISPLAY_OCTOSPI_DMA_REQUEST 40u
// Kernel clock / 8: 20 MHz DCLK.
#define FRONT_DISPLAY_OCTOSPI_PRESCALER 7u
#define FRONT_DISPLAY_OCTOSPI_TWO_LINES 2u
#define FRONT_DISPLAY_BLANK_FRAMES 10u
#define FRONT_DISPLAY_VSYNC_FRAMES 10u
#define FRONT_DISPLAY_DMA_FLAGS_ALL \
    (DMA_CFCR_TCF | DMA_CFCR_HTF | DMA_CFCR_DTEF | DMA_CFCR_ULEF | DMA_CFCR_USEF | DMA_CFCR_SUSPF | DMA_CFCR_TOF)

typedef struct {
    uint8_t spi_buf[FRONT_DISPLAY_ENCODED_SIZE];
    uint16_t gamma_lut[256];
    uint16_t index_lut[FRONT_DISPLAY_PIXEL_SLOTS];
    uint32_t dma_channel;
    // Advanced in the DMA interrupt and polled by front_display_driver_start, hence volatile.
    volatile uint32_t refresh_count;
    volatile uint32_t vsync_count;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

static FrontDisplayDriver driver;

typedef struct {
    LedDriverCommand command;
    uint16_t first;
    uint16_t second;
    uint16_t third;
} FrontDisplayRegisterWrite;

// Written in this order at each init. All three chips get the same three values, with third sent
// first, in the place where frames carry blue.
static const FrontDisplayRegisterWrite front_display_chip_init[] = {
    {LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730},
    {LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF},
    {LedDriverCmdWriteCfg3, 0x41F7, 0x41F7, 0x41F7},
    {LedDriverCmdWriteCfg4, 0x4001, 0x4001, 0x4001},
    {LedDriverCmdEnOp, 0, 0, 0},
};

static const GpioPin* const front_display_link_pins[] = {
    &gpio_front_display_sdi_ospi_d0,
    &gpio_front_display_le_ospi_d1,
    &gpio_front_display_dclk_ospi_clk,
};

// The channel number is assigned at init, so the result is valid from the allocation there until
// deinit frees it.
static DMA_Channel_TypeDef* front_display_data_channel(void) {
    return mavo_hal_dma_get_gpdma_channel(driver.dma_channel);
}

// Source, destination and length of one transfer from spi_buf; the channel is left disabled.
static void front_display_data_dma_program(uint32_t size) {
    DMA_Channel_TypeDef* channel = front_display_data_channel();
    // Reads 32-bit words from advancing addresses into one fixed register, in bursts of 16 (the
    // field holds the length minus one). Sizes therefore have to be multiples of four, as 40 and
    // 13824 are.
    channel->CTR1 = (2u << DMA_CTR1_SDW_LOG2_Pos) | DMA_CTR1_SINC | (15u << DMA_CTR1_SBL_1_Pos) |
                    (2u << DMA_CTR1_DDW_LOG2_Pos) | (15u << DMA_CTR1_DBL_1_Pos);
    channel->CTR2 = (FRONT_DISPLAY_OCTOSPI_DMA_REQUEST << DMA_CTR2_REQSEL_Pos) | DMA_CTR2_DREQ | DMA_CTR2_BREQ;
    channel->CBR1 = size;
    channel->CSAR = cpu_bus_address(driver.spi_buf);
    channel->CDAR = cpu_bus_address(&OCTOSPI1->DR);
    channel->CLLR = 0;
}

static void front_display_data_dma_isr(void* context) {
    (void)context;
    DMA_Channel_TypeDef* channel = front_display_data_channel();
    // Register writes leave TCIE clear and are polled, so their completion is ignored here.
    if(!(channel->CCR & DMA_CCR_TCIE) || !(channel->CSR & DMA_CSR_TCF)) return;
    channel->CCR &= ~(uint32_t)DMA_CCR_TCIE;
    // Transfers 1 to 10 bring the count to 10, the 11th switches the rows on, and the callback is
    // used from the 12th. Blank frames are thus not reported as finished draws.
    if(driver.refresh_count <= FRONT_DISPLAY_BLANK_FRAMES - 1u) {
        driver.refresh_count = driver.refresh_count + 1u;
    } else if(driver.refresh_count == FRONT_DISPLAY_BLANK_FRAMES) {
        front_display_scan_output_enable(true);
        driver.refresh_count = FRONT_DISPLAY_BLANK_FRAMES + 1u;
    } else if(driver.load_done_callback) {
        driver.load_done_callback(driver.callback_context);
    }
}

static void front_display_octospi_init(void) {
    RCC->AHB2ENR2 |= RCC_AHB2ENR2_OCTOSPI1EN;
    RCC->AHB2ENR1 |= RCC_AHB2ENR1_OCTOSPIMEN;
    OCTOSPI1->DCR1 = OCTOSPI_DCR1_DEVSIZE_Msk;
    OCTOSPI1->DCR2 = FRONT_DISPLAY_OCTOSPI_PRESCALER << OCTOSPI_DCR2_PRESCALER_Pos;
    // Just a data phase on two lines: no instruction or address goes out, so the chips receive
    // nothing but the encoded bytes.
    OCTOSPI1->CCR = FRONT_DISPLAY_OCTOSPI_TWO_LINES << OCTOSPI_CCR_DMODE_Pos;
    OCTOSPI1->WCCR = FRONT_DISPLAY_OCTOSPI_TWO_LINES << OCTOSPI_CCR_DMODE_Pos;
    // All ones means no fixed length, and with DEVSIZE at its maximum the write stays open across
    // DMA transfers.
    OCTOSPI1->DLR = 0xFFFFFFFFu;
    OCTOSPI1->CR = OCTOSPI_CR_DMAEN;
    OCTOSPI1->CR |= OCTOSPI_CR_EN;
    OCTOSPIM->PCR[0] |= OCTOSPIM_PCR_CLKEN | OCTOSPIM_PCR_DQSEN;
    for(const GpioPin* pin : front_display_link_pins) {
        mavo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn10);
    }
}

static void front_display_data_dma_init(void) {
    mavo_check(mavo_hal_dma_allocate_gpdma_channel(&driver.dma_channel));
    front_display_data_channel()->CCR = 3u << DMA_CCR_PRIO_Pos;
    front_display_data_dma_program(0);
    mavo_hal_interrupt_set_isr_ex(mavo_hal_dma_get_gpdma_interrupt_id(driver.dma_channel),
                                  MavoHalInterruptPriorityHighest, front_display_data_dma_isr, NULL);
}

static void front_display_register_write(const FrontDisplayRegisterWrite* write) {
    front_display_link_encode_register(driver.spi_buf, write->command, write->first, write->second, write->third);
    DMA_Channel_TypeDef* channel = front_display_data_channel();
    channel->CFCR = FRONT_DISPLAY_DMA_FLAGS_ALL;
    front_display_data_dma_program(FRONT_DISPLAY_REGISTER_WRITE_SIZE);
    channel->CCR |= DMA_CCR_EN;
    // Waits for the channel to go idle, because the next register write encodes into the same
    // buffer.
    while(!(channel->CSR & DMA_CSR_IDLEF)) {
    }
    channel->CFCR = DMA_CFCR_TCF;
}

// The channel is programmed before the scan sync is armed; the sync step enables it.
static void front_display_driver_arm(void) {
    DMA_Channel_TypeDef* channel = front_display_data_channel();
    // A completion flag left from the last transfer would raise the interrupt as soon as TCIE is
    // set.
    channel->CFCR = DMA_CFCR_TCF;
    channel->CCR |= DMA_CCR_TCIE;
    channel->CCR |= DMA_CCR_RESET;
    // The hardware changes the source address and byte count as it runs, so both are loaded again
    // for each frame.
    front_display_data_dma_program(FRONT_DISPLAY_ENCODED_SIZE);
    // Has to be the last step, since the sync step may enable the channel at any moment
    // afterwards.
    front_display_scan_data_sync_enable();
}

void front_display_driver_init(uint8_t initial_brightness) {
    // Also restarts the blank and VSYNC counts, so a matrix that was switched off goes through the
    // whole start again.
    memset(&driver, 0, sizeof(driver));
    front_display_link_build_index(driver.index_lut);
    front_display_link_build_gamma(driver.gamma_lut, initial_brightness);
    front_display_octospi_init();
    front_display_data_dma_init();
    for(const FrontDisplayRegisterWrite& write : front_display_chip_init) front_display_register_write(&write);
}

void front_display_driver_deinit(void) {
    mavo_hal_dma_free_gpdma_channel(driver.dma_channel);
    RCC->AHB2RSTR2 |= RCC_AHB2RSTR2_OCTOSPI1RST;
    RCC->AHB2RSTR2 &= ~(uint32_t)RCC_AHB2RSTR2_OCTOSPI1RST;
    OCTOSPI1->CR = 0;
    // Comes after the reset pulse and the CR write, since the peripheral's registers need this
    // clock.
    RCC->AHB2ENR2 &= ~(uint32_t)RCC_AHB2ENR2_OCTOSPI1EN;
    for(const GpioPin* pin : front_display_link_pins) mavo_hal_gpio_init_simple(pin, GpioModeInput);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    driver.load_done_callback = callback;
    driver.callback_context = context;
}

void front_display_driver_start(void) {
    memset(driver.spi_buf, 0, sizeof(driver.spi_buf));
    for(uint32_t transfer = 1; transfer <= FRONT_DISPLAY_TRANSFERS; transfer++) {
        // Points to the last byte of each 36-byte transfer: transfer 1 ends at spi_buf + 35. The
        // data bits stay 0, which is black.
        front_display_link_set_command(driver.spi_buf + transfer * FRONT_DISPLAY_TRANSFER_BYTES - 1u,
                                       LedDriverCmdDataLatch);
    }
    // If each transfer finishes within the 5 ms delay, the check after the 10th arm still sees 9,
    // so an 11th is armed. That one finds the count at 10 and switches the rows on.
    while(driver.refresh_count <= FRONT_DISPLAY_BLANK_FRAMES - 1u) {
        mavo_delay_ms(5);
        front_display_driver_arm();
    }
}

void front_display_driver_send_frame(const uint8_t* frame_buf) {
    mavo_check(frame_buf);
    front_display_link_encode_frame(driver.spi_buf, frame_buf, driver.gamma_lut, driver.index_lut);
    front_display_driver_arm();
}

void front_display_driver_set_brightness(uint8_t brightness) {
    // Leaves spi_buf alone, so a frame that is already encoded keeps its old brightness.
    front_display_link_build_gamma(driver.gamma_lut, brightness);
}

void front_display_driver_sync_step(void) {
    // The VSYNC byte enters the data register before the channel is enabled and so goes out ahead
    // of the frame data. The write is one byte wide because a 32-bit one would queue four bytes.
    if(driver.vsync_count < FRONT_DISPLAY_VSYNC_FRAMES) {
        *(Register8*)&OCTOSPI1->DR = FRONT_DISPLAY_LINK_VSYNC_BYTE;
        driver.vsync_count = driver.vsync_count + 1u;
    }
    front_display_data_channel()->CCR |= DMA_CCR_EN;
}
