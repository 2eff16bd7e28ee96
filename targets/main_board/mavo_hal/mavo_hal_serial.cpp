/*
 * Drives the chip's serial ports through a handle, with blocking transmit, single-byte receive,
 * interrupt-driven receive and two DMA channels per port. mavo_hal_serial_init creates a state
 * record, files it in serial_ports under the handle's id and brings up the hardware. Nearly every
 * other call fetches that record through serial_get, so init has to come first and nothing may
 * follow deinit. Settings that the hardware accepts only while disabled are wrapped in
 * serial_pause and serial_unpause. Incoming data and errors reach the user through callbacks run
 * from the port's interrupt or the DMA interrupt.
 */
#include "targets/main_board/mavo_hal/mavo_hal_serial.h"

#include <stdlib.h>

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "lib/mavo/core/thread.h"
#include "platform/cpu/cpu.h"
#include "targets/main_board/mavo_hal/mavo_hal_bus.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "targets/main_board/mavo_hal/mavo_hal_clock.h"
#include "targets/main_board/mavo_hal/mavo_hal_dma.h"
#include "targets/main_board/mavo_hal/mavo_hal_interrupt.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"

// Above 10 Mbaud the receiver samples each bit 8 times instead of 16, which doubles the highest
// rate a given clock can reach.
#define SERIAL_OVER8_ABOVE 10000000u
#define SERIAL_KERNEL_CLOCK_SYSCLK 1u

// Fixed wiring of a port. A NULL pin is one that is not connected: init refuses a port without tx
// and rx, and flow control does nothing without both rts and cts.
typedef struct {
    USART_TypeDef* periph;
    GpioAltFn alt_fn;
    const GpioPin* tx;
    const GpioPin* rx;
    const GpioPin* rts;
    const GpioPin* cts;
    MavoHalInterruptId interrupt_id;
    uint32_t dma_request_tx;
    uint32_t dma_request_rx;
    MavoHalBus bus;
    Register32* kernel_clock_register;
    uint32_t kernel_clock_mask;
} MavoHalSerialResources;

// Each port's peripheral, pins, interrupt and DMA request lines, bus and kernel clock selection.
static const MavoHalSerialResources mavo_hal_serial_resources[MavoHalSerialIdMax] = {
    {USART1, GpioAltFn7, &gpio_usart1_tx, &gpio_usart1_rx, &gpio_usart1_rts, &gpio_usart1_cts,
     MavoHalInterruptIdUsart1, 25, 24, MavoHalBusUSART1, &RCC->CCIPR1, RCC_CCIPR1_USART1SEL},
    {USART2, GpioAltFn7, &gpio_usart2_tx, &gpio_usart2_rx, NULL, NULL, MavoHalInterruptIdUsart2, 27,
     26, MavoHalBusUSART2, &RCC->CCIPR1, RCC_CCIPR1_USART2SEL},
    {USART3, GpioAltFn7, NULL, NULL, NULL, NULL, MavoHalInterruptIdUsart3, 29, 28, MavoHalBusUSART3,
     &RCC->CCIPR1, RCC_CCIPR1_USART3SEL},
    {UART4, GpioAltFn8, NULL, NULL, NULL, NULL, MavoHalInterruptIdUart4, 31, 30, MavoHalBusUART4,
     &RCC->CCIPR1, RCC_CCIPR1_UART4SEL},
    {UART5, GpioAltFn8, NULL, NULL, NULL, NULL, MavoHalInterruptIdUart5, 33, 32, MavoHalBusUART5,
     &RCC->CCIPR1, RCC_CCIPR1_UART5SEL},
    {USART6, GpioAltFn7, &gpio_log_usart_tx, &gpio_log_usart_rx, NULL, NULL, MavoHalInterruptIdUsart6,
     122, 121, MavoHalBusUSART6, &RCC->CCIPR2, RCC_CCIPR2_USART6SEL},
};

static const MavoHalSerialResources* serial_resources(MavoHalSerialId id) {
    mavo_check(id < MavoHalSerialIdMax);
    return &mavo_hal_serial_resources[id];
}

// State of an open port, also passed to the interrupt handlers as their context. The handle is
// kept so that callbacks can be given it back.
typedef struct {
    MavoHalSerialHandle* handle;
    USART_TypeDef* periph_ptr;
    MavoHalSerialRxCallback rx_callback;
    MavoHalSerialTxCallback tx_callback;
    void* callback_context;
    uint32_t dma_rx_channel;
    uint32_t dma_tx_channel;
} MavoHalSerial;

// A NULL slot means the port is closed, which is how init and mavo_hal_serial_is_initialized tell.
static MavoHalSerial* serial_ports[MavoHalSerialIdMax];

static MavoHalSerial* serial_get(MavoHalSerialHandle* handle) {
    mavo_check(handle);
    mavo_check(handle->id < MavoHalSerialIdMax);
    MavoHalSerial* serial = serial_ports[handle->id];
    mavo_check(serial);
    return serial;
}

// Returns only when all bits of the mask are set at the same time, and has no time limit.
static void serial_wait_set(Register32* reg, uint32_t mask) {
    while((*reg & mask) != mask) {
    }
}

// Configuration needs the port disabled: suspended around the change when it runs.
static bool serial_pause(MavoHalSerialHandle* handle) {
    // The earlier state is returned and must go to serial_unpause. A port that was off, as during
    // init, therefore stays off through the whole change.
    bool enabled = (serial_get(handle)->periph_ptr->CR1 & USART_CR1_UE) != 0;
    if(enabled) mavo_hal_serial_suspend(handle);
    return enabled;
}

static void serial_unpause(MavoHalSerialHandle* handle, bool was_enabled) {
    if(was_enabled) mavo_hal_serial_resume(handle);
}

// Clock dividers of the prescaler indices.
static const uint32_t serial_prescaler_dividers[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

// The first row whose limit lies above the ratio wins, so the rows must stay in ascending order.
typedef struct {
    uint32_t below;
    uint32_t index;
} SerialPrescalerStep;

// (clock / baud) >> 16 (>> 15 with oversampling by 8) chooses the prescaler index.
static const SerialPrescalerStep serial_prescaler_steps[] = {
    {1, 0}, {2, 1}, {4, 2}, {6, 3}, {8, 4}, {10, 5}, {12, 6}, {16, 7}, {32, 8}, {64, 9}, {128, 10},
};

static uint32_t serial_prescaler_index(uint32_t clock, uint32_t baud, bool over8) {
    // The shift tests whether the divisor fits the 16-bit baud register; with oversampling by 8
    // the divisor is doubled, hence one bit less. For 160 MHz and 300 baud, 533333 >> 16 is 8,
    // which picks index 5 and divider 10. The clock becomes 16 MHz and the divisor 53333, which
    // fits, whereas divider 8 would need 66666.
    uint32_t ratio = (clock / baud) >> (over8 ? 15u : 16u);
    for(const SerialPrescalerStep& step : serial_prescaler_steps) {
        if(ratio < step.below) return step.index;
    }
    // A ratio of 128 or more is past the last row and takes the largest divider, 256.
    return MAVO_ARRAY_SIZE(serial_prescaler_dividers) - 1u;
}

bool mavo_hal_serial_is_baud_rate_supported(MavoHalSerialHandle* handle, uint32_t baud) {
    mavo_check(handle);
    return baud >= MAVO_HAL_SERIAL_BAUD_MIN && baud <= MAVO_HAL_SERIAL_BAUD_MAX;
}

void mavo_hal_serial_set_baud_rate(MavoHalSerialHandle* handle, uint32_t baud) {
    MavoHalSerial* serial = serial_get(handle);
    mavo_check(mavo_hal_serial_is_baud_rate_supported(handle, baud));
    USART_TypeDef* periph = serial->periph_ptr;
    // The divisor is worked out from the clock as it is now, so the rate has to be set again after
    // that clock changes.
    uint32_t clock = SystemCoreClock;
    bool over8 = baud > SERIAL_OVER8_ABOVE;
    uint32_t index = serial_prescaler_index(clock, baud, over8);
    uint32_t kernel = clock / serial_prescaler_dividers[index];

    uint32_t brr;
    if(over8) {
        uint32_t div = (kernel * 2u + baud / 2u) / baud;
        // With oversampling by 8 the register holds the low four bits shifted right by one, with
        // bit 3 clear. A divisor of 0x19 is stored as 0x14.
        brr = (div & 0xFFF0u) | ((div & 0x000Fu) >> 1u);
    } else {
        // Adding half the baud rate rounds to the nearest divisor: 160 MHz at 115200 baud gives
        // 1389, where plain division would give 1388.
        brr = (kernel + baud / 2u) / baud;
    }

    // Everything is calculated beforehand, so the port is off only for the three register writes.
    bool was_enabled = serial_pause(handle);
    periph->PRESC = index;
    periph->CR1 = over8 ? (periph->CR1 | USART_CR1_OVER8) : (periph->CR1 & ~USART_CR1_OVER8);
    periph->BRR = brr;
    serial_unpause(handle, was_enabled);
}

// Computes the rate from the registers, so it returns what the divisor really yields. With 1389 at
// 160 MHz that is 115190, not the 115200 asked for.
uint32_t mavo_hal_serial_get_baud_rate(MavoHalSerialHandle* handle) {
    USART_TypeDef* periph = serial_get(handle)->periph_ptr;
    uint32_t index = periph->PRESC & USART_PRESC_PRESCALER;
    // The field can hold values beyond the table; these are read as the largest divider, which
    // also keeps the index in range.
    if(index >= MAVO_ARRAY_SIZE(serial_prescaler_dividers)) index = MAVO_ARRAY_SIZE(serial_prescaler_dividers) - 1u;
    uint32_t kernel = SystemCoreClock / serial_prescaler_dividers[index];
    uint32_t brr = periph->BRR & USART_BRR_BRR;
    if(periph->CR1 & USART_CR1_OVER8) {
        // Undoes the shift made when the rate was set. The lowest bit is lost, so a stored 0x14
        // reads back as 0x18 even if it began as 0x19.
        uint32_t div = (brr & 0xFFF0u) | ((brr & 0x0007u) << 1u);
        return div ? kernel * 2u / div : 0;
    }
    return brr ? kernel / brr : 0;
}

// Word length bits (M1, M0) per data-bit setting and stop-bit field values.
static const uint32_t serial_data_bits_cr1[] = {USART_CR1_M1, 0, USART_CR1_M0};
// Indexed by the parity setting: none, even, odd. With parity on, its error interrupt is enabled
// as well. The word length counts the parity bit, so an 8-bit word then carries 7 bits of data.
static const uint32_t serial_parity_cr1[] = {0, USART_CR1_PCE | USART_CR1_PEIE,
                                             USART_CR1_PCE | USART_CR1_PS | USART_CR1_PEIE};
// The rows stand for 0.5, 1, 1.5 and 2 stop bits; the register numbers them in a different order,
// hence the table.
static const uint32_t serial_stop_bits_cr2[] = {1u << USART_CR2_STOP_Pos, 0u << USART_CR2_STOP_Pos,
                                                3u << USART_CR2_STOP_Pos, 2u << USART_CR2_STOP_Pos};

void mavo_hal_serial_set_config(MavoHalSerialHandle* handle, MavoHalSerialConfigDataBits data_bits,
                                MavoHalSerialConfigParity parity, MavoHalSerialConfigStopBits stop_bits) {
    USART_TypeDef* periph = serial_get(handle)->periph_ptr;
    // These checks keep the three settings within the tables they index below.
    mavo_check(data_bits <= MavoHalSerialConfigDataBits9);
    mavo_check(parity <= MavoHalSerialConfigParityOdd);
    mavo_check(stop_bits <= MavoHalSerialConfigStopBits_2);
    bool was_enabled = serial_pause(handle);
    // All frame bits are cleared together, so nothing of the previous format survives, such as a
    // parity interrupt after parity is turned off.
    uint32_t frame_bits = USART_CR1_M1 | USART_CR1_M0 | USART_CR1_PCE | USART_CR1_PS | USART_CR1_PEIE;
    periph->CR1 = (periph->CR1 & ~frame_bits) | serial_data_bits_cr1[data_bits] | serial_parity_cr1[parity];
    periph->CR2 = (periph->CR2 & ~USART_CR2_STOP) | serial_stop_bits_cr2[stop_bits];
    serial_unpause(handle, was_enabled);
}

void mavo_hal_serial_set_hw_flow_control(MavoHalSerialHandle* handle, MavoHalSerialHwFlowControl flow_control) {
    MavoHalSerial* serial = serial_get(handle);
    mavo_check(flow_control <= MavoHalSerialHwFlowControlRtsCts);
    const MavoHalSerialResources* resources = serial_resources(handle->id);
    // A port without both pins ignores the request silently.
    if(!resources->rts || !resources->cts) return;

    bool was_enabled = serial_pause(handle);
    uint32_t cr3 = serial->periph_ptr->CR3 & ~(USART_CR3_RTSE | USART_CR3_CTSE);
    if(flow_control & MavoHalSerialHwFlowControlRts) {
        cr3 |= USART_CR3_RTSE;
        mavo_hal_gpio_init_ex(resources->rts, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
                              resources->alt_fn);
    } else {
        // A line that is not used goes back to analog, so turning flow control off also releases
        // its pin.
        mavo_hal_gpio_init_simple(resources->rts, GpioModeAnalog);
    }
    if(flow_control & MavoHalSerialHwFlowControlCts) {
        cr3 |= USART_CR3_CTSE;
        mavo_hal_gpio_init_ex(resources->cts, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
                              resources->alt_fn);
    } else {
        mavo_hal_gpio_init_simple(resources->cts, GpioModeAnalog);
    }
    // Written once, after the pins have been set up, so the new flow control takes effect in a
    // single step.
    serial->periph_ptr->CR3 = cr3;
    serial_unpause(handle, was_enabled);
}

bool mavo_hal_serial_set_auto_baud_rate(MavoHalSerialHandle* handle, MavoHalSerialAutoBaudMode mode,
                                        uint32_t timeout_ms) {
    USART_TypeDef* periph = serial_get(handle)->periph_ptr;
    mavo_check(mode <= MavoHalSerialAutoBaudMode0x55Frame);
    bool was_enabled = serial_pause(handle);
    periph->CR2 = (periph->CR2 & ~USART_CR2_ABRMODE) | ((uint32_t)mode << USART_CR2_ABRMODE_Pos) | USART_CR2_ABREN;
    serial_unpause(handle, was_enabled);

    uint32_t start = mavo_get_tick();
    // The unsigned difference stays right when the tick counter wraps. Yielding lets other threads
    // run while the port waits for a character to measure.
    while(!(periph->ISR & USART_ISR_ABRF) && mavo_get_tick() - start < timeout_ms) {
        mavo_thread_yield();
    }
    return !(periph->ISR & USART_ISR_ABRE);
}

void mavo_hal_serial_set_callback(MavoHalSerialHandle* handle, MavoHalSerialTxCallback tx_callback,
                                  MavoHalSerialRxCallback rx_callback, void* context) {
    MavoHalSerial* serial = serial_get(handle);
    // Without the critical section an interrupt could call a new callback with the old context.
    MAVO_CRITICAL_ENTER();
    serial->tx_callback = tx_callback;
    serial->rx_callback = rx_callback;
    serial->callback_context = context;
    MAVO_CRITICAL_EXIT();
}

// The call's time limit in processor cycles, counted across counter wraps.
typedef struct {
    bool forever;
    // Kept in 64 bits because 60000 ms at 160 MHz is 9.6 billion cycles, more than the 32-bit
    // counter can express.
    uint64_t remaining;
    uint32_t last;
} SerialDeadline;

static SerialDeadline serial_deadline(uint32_t timeout_ms) {
    SerialDeadline deadline;
    deadline.forever = timeout_ms == MavoWaitForever;
    deadline.remaining = (uint64_t)timeout_ms * (SystemCoreClock / 1000u);
    deadline.last = DWT->CYCCNT;
    return deadline;
}

// Subtracts the cycles since the previous call from what remains. It must be called at least once
// per counter wrap, about 26 seconds at 160 MHz, or whole wraps go uncounted.
static bool serial_deadline_passed(SerialDeadline* deadline) {
    if(deadline->forever) return false;
    uint32_t now = DWT->CYCCNT;
    // The unsigned difference spans a wrap: from 0xFFFFFFF0 to 0x10 it gives 32.
    uint32_t elapsed = now - deadline->last;
    deadline->last = now;
    if(elapsed >= deadline->remaining) {
        deadline->remaining = 0;
        return true;
    }
    deadline->remaining -= elapsed;
    return false;
}

// Returns how many bytes were handed to the port, which is less than size when the time runs out.
// The limit covers the whole call, not each byte. With a timeout of 0, bytes are still written as
// long as there is room.
size_t mavo_hal_serial_tx(MavoHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    USART_TypeDef* periph = serial_get(handle)->periph_ptr;
    mavo_check(buffer);
    mavo_check(size > 0);
    SerialDeadline deadline = serial_deadline(timeout_ms);
    for(size_t written = 0; written < size; written++) {
        while(!(periph->ISR & USART_ISR_TXE_TXFNF)) {
            if(serial_deadline_passed(&deadline)) return written;
        }
        periph->TDR = buffer[written];
    }
    return size;
}

// The transmit call returns while bytes may still sit in the FIFO or the shifter. This waits until
// the last one has left the line, for example before the port is suspended.
void mavo_hal_serial_tx_wait_complete(MavoHalSerialHandle* handle) {
    serial_wait_set(&serial_get(handle)->periph_ptr->ISR, USART_ISR_TC);
}

bool mavo_hal_serial_rx_available(MavoHalSerialHandle* handle) {
    return (serial_get(handle)->periph_ptr->ISR & USART_ISR_RXNE_RXFNE) != 0;
}

// Does not wait, so mavo_hal_serial_rx_available should be true first. Only the low 8 bits are
// returned, even with 9 data bits.
uint8_t mavo_hal_serial_rx(MavoHalSerialHandle* handle) {
    return (uint8_t)(serial_get(handle)->periph_ptr->RDR & 0xFFu);
}

// Ties an error's status bit to the bit that clears it and to the event reported for it.
typedef struct {
    uint32_t status;
    uint32_t clear;
    MavoHalSerialRxEvent event;
} SerialErrorFlag;

static const SerialErrorFlag serial_error_flags[] = {
    {USART_ISR_FE, USART_ICR_FECF, MavoHalSerialRxEventFrameError},
    {USART_ISR_NE, USART_ICR_NECF, MavoHalSerialRxEventNoiseError},
    {USART_ISR_PE, USART_ICR_PECF, MavoHalSerialRxEventParityError},
    {USART_ISR_ORE, USART_ICR_ORECF, MavoHalSerialRxEventOverrunError},
};

// Gathers what the port signals into one event mask and passes it to the callback in a single
// call, so data and an overrun can arrive together.
static void serial_irq(void* context) {
    MavoHalSerial* serial = (MavoHalSerial*)context;
    USART_TypeDef* periph = serial->periph_ptr;
    uint32_t events = 0;
    uint32_t status = periph->ISR;
    // The data flag is not cleared here: it falls when the FIFO has been read empty, so the
    // callback has to take the bytes or the interrupt fires again.
    if(status & USART_ISR_RXNE_RXFNE) events |= MavoHalSerialRxEventData;
    for(const SerialErrorFlag& flag : serial_error_flags) {
        if(!(status & flag.status)) continue;
        // Error flags stay set until cleared by this write and would otherwise keep the interrupt
        // active.
        periph->ICR = flag.clear;
        events |= flag.event;
    }
    if(serial->rx_callback) {
        serial->rx_callback(serial->handle, (MavoHalSerialRxEvent)events, serial->callback_context);
    }
}

void mavo_hal_serial_async_rx_start(MavoHalSerialHandle* handle, bool report_errors) {
    MavoHalSerial* serial = serial_get(handle);
    MAVO_CRITICAL_ENTER();
    // The handler is installed before its source is enabled, so the first byte already finds it in
    // place.
    mavo_hal_interrupt_set_isr(serial_resources(handle->id)->interrupt_id, serial_irq, serial);
    serial->periph_ptr->CR1 |= USART_CR1_RXNEIE_RXFNEIE;
    // This bit covers frame, noise and overrun errors; the parity interrupt is governed by
    // mavo_hal_serial_set_config instead.
    if(report_errors) serial->periph_ptr->CR3 |= USART_CR3_EIE;
    MAVO_CRITICAL_EXIT();
}

void mavo_hal_serial_async_rx_stop(MavoHalSerialHandle* handle) {
    MavoHalSerial* serial = serial_get(handle);
    MAVO_CRITICAL_ENTER();
    // The sources are turned off before the handler is removed, the reverse of the start.
    serial->periph_ptr->CR1 &= ~(uint32_t)USART_CR1_RXNEIE_RXFNEIE;
    serial->periph_ptr->CR3 &= ~(uint32_t)USART_CR3_EIE;
    mavo_hal_interrupt_set_isr(serial_resources(handle->id)->interrupt_id, NULL, NULL);
    MAVO_CRITICAL_EXIT();
}

// Drops bytes still queued in the chosen directions, so unsent data is lost. It returns once the
// FIFOs report empty.
void mavo_hal_serial_clear(MavoHalSerialHandle* handle, MavoHalSerialDirection direction) {
    USART_TypeDef* periph = serial_get(handle)->periph_ptr;
    if(direction & MavoHalSerialDirectionTx) {
        periph->RQR = USART_RQR_TXFRQ;
        serial_wait_set(&periph->ISR, USART_ISR_TXFE);
    }
    if(direction & MavoHalSerialDirectionRx) {
        periph->RQR = USART_RQR_RXFRQ;
        while(periph->ISR & USART_ISR_RXNE_RXFNE) {
        }
    }
}

void mavo_hal_serial_suspend(MavoHalSerialHandle* handle) {
    USART_TypeDef* periph = serial_get(handle)->periph_ptr;
    periph->CR1 &= ~(uint32_t)USART_CR1_UE;
    while((periph->ISR & (USART_ISR_TEACK | USART_ISR_REACK)) == (USART_ISR_TEACK | USART_ISR_REACK)) {
    }
}

// Waits for both the transmitter and the receiver to acknowledge, so both must be enabled or the
// wait does not end.
void mavo_hal_serial_resume(MavoHalSerialHandle* handle) {
    USART_TypeDef* periph = serial_get(handle)->periph_ptr;
    periph->CR1 |= USART_CR1_UE;
    serial_wait_set(&periph->ISR, USART_ISR_TEACK | USART_ISR_REACK);
}

// Transfer complete on the receive or the transmit channel.
static void serial_dma_irq(void* context) {
    MavoHalSerial* serial = (MavoHalSerial*)context;
    DMA_Channel_TypeDef* rx = mavo_hal_dma_get_gpdma_channel(serial->dma_rx_channel);
    if(rx->CSR & DMA_CSR_TCF) {
        rx->CFCR = DMA_CFCR_TCF;
        // The channel is reset before the callback runs, so the callback finds it idle.
        mavo_hal_dma_reset_gpdma_channel(serial->dma_rx_channel);
        if(serial->rx_callback) {
            serial->rx_callback(serial->handle, MavoHalSerialRxEventData, serial->callback_context);
        }
    }
    DMA_Channel_TypeDef* tx = mavo_hal_dma_get_gpdma_channel(serial->dma_tx_channel);
    if(tx->CSR & DMA_CSR_TCF) {
        tx->CFCR = DMA_CFCR_TCF;
        mavo_hal_dma_reset_gpdma_channel(serial->dma_tx_channel);
        if(serial->tx_callback) {
            serial->tx_callback(serial->handle, MavoHalSerialTxEventComplete, serial->callback_context);
        }
    }
}

// Bytes from memory into the data register (or back), one byte per request of the port's line.
static void serial_dma_prepare(MavoHalSerial* serial, uint32_t channel, uint32_t request, bool to_peripheral) {
    DMA_Channel_TypeDef* regs = mavo_hal_dma_get_gpdma_channel(channel);
    // Only the memory side advances: the source when sending, the destination when receiving. The
    // data register's address stays fixed.
    regs->CTR1 = to_peripheral ? DMA_CTR1_SINC : DMA_CTR1_DINC;
    regs->CTR2 = ((request << DMA_CTR2_REQSEL_Pos) & DMA_CTR2_REQSEL) | (to_peripheral ? DMA_CTR2_DREQ : 0u);
    // Only the register end of the transfer is set here; the memory address and the length are
    // not, and each transfer needs them.
    if(to_peripheral) {
        regs->CDAR = cpu_bus_address(&serial->periph_ptr->TDR);
    } else {
        regs->CSAR = cpu_bus_address(&serial->periph_ptr->RDR);
    }
    regs->CCR |= DMA_CCR_TCIE;
    mavo_hal_interrupt_set_isr(mavo_hal_dma_get_gpdma_interrupt_id(channel), serial_dma_irq, serial);
}

static void serial_set_direction(MavoHalSerialHandle* handle, MavoHalSerialDirection direction) {
    MavoHalSerial* serial = serial_get(handle);
    const MavoHalSerialResources* resources = serial_resources(handle->id);
    // Both directions are cleared first and added back as asked, so None leaves the port with
    // neither and both pins analog.
    uint32_t cr1 = serial->periph_ptr->CR1 & ~(USART_CR1_TE | USART_CR1_RE);
    if(direction & MavoHalSerialDirectionTx) {
        mavo_hal_gpio_init_ex(resources->tx, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh,
                              resources->alt_fn);
        cr1 |= USART_CR1_TE;
    } else {
        mavo_hal_gpio_init_simple(resources->tx, GpioModeAnalog);
    }
    if(direction & MavoHalSerialDirectionRx) {
        // An idle serial line is high, so the pull-up keeps an unconnected input from looking like
        // start bits.
        mavo_hal_gpio_init_ex(resources->rx, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedHigh,
                              resources->alt_fn);
        cr1 |= USART_CR1_RE;
    } else {
        mavo_hal_gpio_init_simple(resources->rx, GpioModeAnalog);
    }
    serial->periph_ptr->CR1 = cr1;
}

bool mavo_hal_serial_is_initialized(MavoHalSerialHandle* handle) {
    mavo_check(handle);
    mavo_check(handle->id < MavoHalSerialIdMax);
    return serial_ports[handle->id] != NULL;
}

void mavo_hal_serial_init(MavoHalSerialHandle* handle, uint32_t baud_rate) {
    mavo_check(handle);
    mavo_check(handle->id < MavoHalSerialIdMax);
    // A port can be opened only once; deinit empties the slot again.
    mavo_check(serial_ports[handle->id] == NULL);
    const MavoHalSerialResources* resources = serial_resources(handle->id);
    mavo_check(resources->tx && resources->rx);

    MavoHalSerial* serial = (MavoHalSerial*)malloc(sizeof(MavoHalSerial));
    serial->handle = handle;
    serial->periph_ptr = resources->periph;
    // Filed this early because the configuration calls below look the record up through
    // serial_get.
    serial_ports[handle->id] = serial;

    mavo_check(mavo_hal_dma_allocate_gpdma_channel(&serial->dma_tx_channel));
    mavo_check(mavo_hal_dma_allocate_gpdma_channel(&serial->dma_rx_channel));
    serial_dma_prepare(serial, serial->dma_tx_channel, resources->dma_request_tx, true);
    serial_dma_prepare(serial, serial->dma_rx_channel, resources->dma_request_rx, false);

    // The position of the mask's lowest set bit is the field's shift: a mask of 0x30 gives 4, and
    // the clock choice 1 is then written as 0x10.
    uint32_t clock_shift = (uint32_t)__builtin_ctz(resources->kernel_clock_mask);
    *resources->kernel_clock_register = (*resources->kernel_clock_register & ~resources->kernel_clock_mask) |
                                        (SERIAL_KERNEL_CLOCK_SYSCLK << clock_shift);
    // The port's registers can be used only once its bus clock runs, so this comes before every
    // access to them.
    mavo_hal_bus_enable(resources->bus);

    serial_set_direction(handle, MavoHalSerialDirectionTxRx);
    mavo_hal_serial_set_config(handle, MavoHalSerialConfigDataBits8, MavoHalSerialConfigParityNone,
                               MavoHalSerialConfigStopBits_1);
    mavo_hal_serial_set_baud_rate(handle, baud_rate);
    mavo_hal_serial_set_hw_flow_control(handle, MavoHalSerialHwFlowControlNone);

    USART_TypeDef* periph = serial->periph_ptr;
    // Clears the threshold fields, so both FIFOs use their lowest level.
    periph->CR3 &= ~(uint32_t)(USART_CR3_TXFTCFG | USART_CR3_RXFTCFG);
    periph->CR1 |= USART_CR1_FIFOEN | USART_CR1_UE;
    serial_wait_set(&periph->ISR, USART_ISR_TEACK | USART_ISR_REACK);

    // Starts the user off with empty FIFOs, without anything picked up while the pins were
    // changing.
    mavo_hal_serial_clear(handle, MavoHalSerialDirectionTxRx);
}

void mavo_hal_serial_deinit(MavoHalSerialHandle* handle) {
    MavoHalSerial* serial = serial_get(handle);
    const MavoHalSerialResources* resources = serial_resources(handle->id);
    serial->periph_ptr->CR1 &= ~(uint32_t)USART_CR1_UE;
    mavo_hal_dma_free_gpdma_channel(serial->dma_tx_channel);
    mavo_hal_dma_free_gpdma_channel(serial->dma_rx_channel);
    // Needs both the bus clock and the entry in serial_ports, so it runs before either is taken
    // away.
    serial_set_direction(handle, MavoHalSerialDirectionNone);
    mavo_hal_bus_disable(resources->bus);
    // The slot is emptied before the memory is released, so it never points to a freed record.
    serial_ports[handle->id] = NULL;
    free(serial);
}
