// The UCPD: Type-C detection on CC1/CC2, the physical layer with its ordered sets, reception and
// transmission through two DMA channels, and the interrupt that acknowledges messages itself.

#include "applications/services/power/power_service/power_usb_pd_i.h"
#include "lib/mavo/core/check.h"
#include "platform/cpu/cpu.h"
#include "platform/chip/crc.h"
#include "platform/chip/ucpd.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "targets/main_board/mavo_hal/mavo_hal_dma.h"
#include "targets/main_board/mavo_hal/mavo_hal_gpio.h"
#include "targets/main_board/mavo_hal/mavo_hal_interrupt.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"

// The controller's DMA request lines of the UCPD.
#define PD_DMA_REQUEST_RX 111u
#define PD_DMA_REQUEST_TX 112u

#define PD_CFG1_PSC 1u
#define PD_CFG1_TRANSWIN 9u
#define PD_CFG1_IFRGAP 14u
#define PD_CFG1_HBITCLKDIV 13u
// SOP and hard reset.
#define PD_RXORDSET_ACCEPTED ((1u << 0) | (1u << 3))
#define PD_CR_ANAMODE_SINK UCPD_CR_ANAMODE
#define PD_CR_CC_BOTH (3u << UCPD_CR_CCENABLE_Pos)
// Wanted only with a line attached. Type-C events and hard resets are enabled separately and stay
// on.
#define PD_LINE_INTERRUPTS (UCPD_IMR_RXORDDETIE | UCPD_IMR_RXMSGENDIE | UCPD_IMR_TXMSGSENTIE | UCPD_IMR_TXISIE)
#define PD_TYPEC_FLAGS (UCPD_ICR_TYPECEVT1CF | UCPD_ICR_TYPECEVT2CF)

// Points the channel at the start of rx_msg again, so whatever it held must already be in the
// queue.
static void pd_rx_dma_arm(PowerUsbPd* pd) {
    mavo_hal_dma_reset_gpdma_channel(pd->rx_dma_ch);
    DMA_Channel_TypeDef* rx = mavo_hal_dma_get_gpdma_channel(pd->rx_dma_ch);
    rx->CTR1 = DMA_CTR1_DINC;
    rx->CTR2 = (PD_DMA_REQUEST_RX << DMA_CTR2_REQSEL_Pos) & DMA_CTR2_REQSEL;
    rx->CSAR = cpu_bus_address(&UCPD1->RXDR);
    rx->CDAR = cpu_bus_address(pd->rx_msg.rx_done.data);
    // The transfer ends after 32 bytes at the latest, which is the size of the buffer.
    rx->CBR1 = PD_MESSAGE_SIZE;
    rx->CCR = (2u << DMA_CCR_PRIO_Pos) | DMA_CCR_EN;
}

static void pd_rx_dma_stop(PowerUsbPd* pd) {
    mavo_hal_dma_reset_gpdma_channel(pd->rx_dma_ch);
}

// Acknowledges a received message straight from the interrupt.
static void pd_send_good_crc(PowerUsbPd* pd, uint8_t msg_id) {
    mavo_semaphore_acquire(pd->tx_idle_sem, 0);
    PdHeaderSop0 header = {};
    header.msg_type = PdMsgGoodCrc;
    // Answers with the revision the source used in the message being acknowledged.
    header.revision = pd->src_rev_id;
    // The source matches the acknowledgement by this ID, so it must repeat the received one.
    header.msg_id = msg_id;
    uint16_t raw;
    __builtin_memcpy(&raw, &header, sizeof(raw));
    pd->tx_buf[0] = (uint8_t)raw;
    pd->tx_buf[1] = (uint8_t)(raw >> 8);
    // A GoodCRC is a bare header; the UCPD appends the CRC itself.
    pd->tx_len = 2;
    pd->tx_ord_set = PD_TX_ORDSET_SOP;
    power_usb_pd_phy_transmit(pd);
}

// Decides from the header alone and also records the source's revision. The bytes 0x61, 0x11 make
// 0x1161: type 1, data role and power role set, revision 1, one object. That is a source's
// capability message, so it is acknowledged.
static bool pd_needs_ack(PowerUsbPd* pd, const uint8_t* data) {
    PdHeaderSop0 header;
    uint16_t raw = (uint16_t)(data[0] | (data[1] << 8));
    __builtin_memcpy(&header, &raw, sizeof(raw));
    // Messages not sent by a port that is both source and DFP are left unanswered, and their
    // revision is not taken over.
    if(!header.power_role || !header.data_role) return false;
    pd->src_rev_id = header.revision;
    // Starting at 2 leaves out GoodCRC, which must not be acknowledged in turn.
    if(header.nb_objects == 0) return header.msg_type >= 2 && header.msg_type <= 24;
    return (header.msg_type >= 1 && header.msg_type <= 12) || header.msg_type == 15;
}

// Works from one reading of the status. Flags can be set while their interrupt is masked, so the
// line events are also checked against the mask. Posts use a zero timeout because an interrupt
// cannot wait.
static void pd_irq(void* context) {
    PowerUsbPd* pd = (PowerUsbPd*)context;
    uint32_t sr = UCPD1->SR;
    uint32_t imr = UCPD1->IMR;

    if(sr & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2)) {
        UCPD1->ICR = PD_TYPEC_FLAGS;
        // A bouncing contact would otherwise raise one interrupt after another; the poll event
        // arms the detectors again.
        power_usb_pd_phy_pause_detectors();
        uint8_t states = power_usb_pd_phy_cc_states();
        if(states != pd->cc_irq_last) {
            pd->cc_irq_last = states;
            PdMessage msg = {.event = PdEventIdCCState};
            msg.cc_state.cc1 = states & 3;
            msg.cc_state.cc2 = (states >> 2) & 3;
            mavo_message_queue_put(pd->message_queue, &msg, 0);
        }
    }
    if((sr & UCPD_SR_TXMSGSENT) && (imr & UCPD_IMR_TXMSGSENTIE)) {
        UCPD1->ICR = UCPD_ICR_TXMSGSENTCF;
        mavo_semaphore_release(pd->tx_idle_sem);
    }
    if((sr & UCPD_SR_RXORDDET) && (imr & UCPD_IMR_RXORDDETIE)) {
        UCPD1->ICR = UCPD_ICR_RXORDDETCF;
        // Kept for the end of the message, where it decides whether an acknowledgement is due.
        pd->rx_irq_ord_set = (uint8_t)(UCPD1->RX_ORDSETR & 7u);
    }
    if((sr & UCPD_SR_RXMSGEND) && (imr & UCPD_IMR_RXMSGENDIE)) {
        UCPD1->ICR = UCPD_ICR_RXMSGENDCF;
        // Stops the DMA before the buffer is read.
        pd_rx_dma_stop(pd);
        if(sr & UCPD_SR_RXOVR) UCPD1->ICR = UCPD_ICR_RXOVRCF;
        // A damaged message gets no GoodCRC, so the source will send it again.
        if(sr & UCPD_SR_RXERR) {
            PdMessage msg = {.event = PdEventIdRxError};
            mavo_message_queue_put(pd->message_queue, &msg, 0);
        } else {
            pd->rx_msg.event = PdEventIdRxDone;
            pd->rx_msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
            // Queueing comes first: if the queue is full, no acknowledgement goes out and the
            // source repeats the message instead of taking it as received. The ordered set is
            // tested before the header, so pd_needs_ack sees SOP messages only.
            if(mavo_message_queue_put(pd->message_queue, &pd->rx_msg, 0) == MavoStatusOk &&
               pd->rx_irq_ord_set == PD_RX_ORDSET_SOP && pd_needs_ack(pd, pd->rx_msg.rx_done.data)) {
                PdHeaderSop0 header;
                uint16_t raw = (uint16_t)(pd->rx_msg.rx_done.data[0] | (pd->rx_msg.rx_done.data[1] << 8));
                __builtin_memcpy(&header, &raw, sizeof(raw));
                pd_send_good_crc(pd, header.msg_id);
            }
        }
        // Must follow the queueing and the acknowledgement, which both still read rx_msg.
        pd_rx_dma_arm(pd);
    }
    if(sr & UCPD_SR_RXHRSTDET) {
        UCPD1->ICR = UCPD_ICR_RXHRSTDETCF;
        PdMessage msg = {.event = PdEventIdHrst};
        mavo_message_queue_put(pd->message_queue, &msg, 0);
    }
    if((sr & UCPD_SR_TXIS) && (imr & UCPD_IMR_TXISIE)) {
        // Data moves by DMA; the flag only needs clearing.
        (void)UCPD1->SR;
    }
}

// Sets up clocks, dividers, DMA channels and the sink's pull-downs, and installs the interrupt
// handler last, when all that it uses is ready.
void power_usb_pd_phy_init(PowerUsbPd* pd) {
    mavo_hal_gpio_init_simple(&gpio_ucpd_cc1, GpioModeAnalog);
    mavo_hal_gpio_init_simple(&gpio_ucpd_cc2, GpioModeAnalog);
    RCC->APB1ENR2 |= RCC_APB1ENR2_UCPD1EN;
    RCC->AHB1ENR |= RCC_AHB1ENR_CRCEN;
    // Clears the enable bit as well, as the dividers can be set only while the UCPD is off.
    UCPD1->CFG1 = 0;

    UCPD1->CFG1 = (PD_CFG1_PSC << UCPD_CFG1_PSC_UCPDCLK_Pos) | (PD_CFG1_TRANSWIN << UCPD_CFG1_TRANSWIN_Pos) |
                  (PD_CFG1_IFRGAP << UCPD_CFG1_IFRGAP_Pos) | (PD_CFG1_HBITCLKDIV << UCPD_CFG1_HBITCLKDIV_Pos);
    UCPD1->CR &= ~UCPD_CR_FRSRXEN;

    mavo_check(mavo_hal_dma_allocate_gpdma_channel(&pd->rx_dma_ch));
    mavo_check(mavo_hal_dma_allocate_gpdma_channel(&pd->tx_dma_ch));
    // Channel 0 is not accepted for either direction.
    mavo_check(pd->rx_dma_ch != 0 && pd->tx_dma_ch != 0);

    UCPD1->IMR = UCPD_IMR_TYPECEVT1IE | UCPD_IMR_TYPECEVT2IE | UCPD_IMR_RXHRSTDETIE;
    UCPD1->CFG1 |= PD_RXORDSET_ACCEPTED << UCPD_CFG1_RXORDSETEN_Pos;
    // Switches off the dead-battery pull-downs; the sink mode set below takes their place on both
    // CC lines.
    PWR->UCPDR |= PWR_UCPDR_UCPD_DBDIS;
    UCPD1->CFG1 |= UCPD_CFG1_UCPDEN;
    UCPD1->CR = PD_CR_ANAMODE_SINK | PD_CR_CC_BOTH;
    UCPD1->CFG1 |= UCPD_CFG1_TXDMAEN | UCPD_CFG1_RXDMAEN;

    // Spins until the detector has reported once, so that the line states read after this are
    // valid.
    while(!(UCPD1->SR & UCPD_SR_TYPECEVT1)) {
    }
    UCPD1->ICR = PD_TYPEC_FLAGS;

    mavo_hal_interrupt_set_isr_ex(MavoHalInterruptIdUCPD1, MavoHalInterruptPriorityHighest, pd_irq, pd);
}

// Packs both states into one byte: CC1 idle and CC2 at level 2 give 2 << 2 = 8.
uint8_t power_usb_pd_phy_cc_states(void) {
    uint32_t sr = UCPD1->SR;
    uint8_t cc1 = (uint8_t)((sr & UCPD_SR_TYPEC_VSTATE_CC1_Msk) >> UCPD_SR_TYPEC_VSTATE_CC1_Pos);
    uint8_t cc2 = (uint8_t)((sr & UCPD_SR_TYPEC_VSTATE_CC2_Msk) >> UCPD_SR_TYPEC_VSTATE_CC2_Pos);
    return (uint8_t)(cc1 | (cc2 << 2));
}

void power_usb_pd_phy_pause_detectors(void) {
    UCPD1->CR |= UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS;
}

void power_usb_pd_phy_arm_detectors(void) {
    UCPD1->CR &= ~(UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS);
}

// Selects the CC line and arms the DMA before the message interrupts go on. The receiver stays off
// until the caller enables it.
void power_usb_pd_phy_line_on(PowerUsbPd* pd, uint8_t line) {
    if(line == 2) {
        UCPD1->CR |= UCPD_CR_PHYCCSEL;
    } else {
        UCPD1->CR &= ~UCPD_CR_PHYCCSEL;
    }
    pd_rx_dma_arm(pd);
    UCPD1->IMR |= PD_LINE_INTERRUPTS;
}

// The receiver goes off first, so nothing arrives while the DMA is being stopped. Type-C
// interrupts stay enabled, so a new attachment is still seen.
void power_usb_pd_phy_line_off(PowerUsbPd* pd) {
    UCPD1->CR &= ~UCPD_CR_PHYRXEN;
    pd_rx_dma_stop(pd);
    UCPD1->IMR &= ~PD_LINE_INTERRUPTS;
}

void power_usb_pd_phy_receiver_enable(void) {
    UCPD1->CR |= UCPD_CR_PHYRXEN;
}

void power_usb_pd_phy_send_hard_reset(void) {
    UCPD1->CR |= UCPD_CR_TXHRST;
}

// The channel is enabled before the send bit is set, so the data is ready when the UCPD asks for
// it. tx_buf must stay untouched until the sent interrupt releases tx_idle_sem.
void power_usb_pd_phy_transmit(PowerUsbPd* pd) {
    mavo_check(pd->tx_ord_set == PD_TX_ORDSET_SOP);
    mavo_hal_dma_reset_gpdma_channel(pd->tx_dma_ch);
    DMA_Channel_TypeDef* tx = mavo_hal_dma_get_gpdma_channel(pd->tx_dma_ch);
    tx->CTR1 = DMA_CTR1_SINC;
    // The peripheral is the destination here, so its requests must pace the writes.
    tx->CTR2 = ((PD_DMA_REQUEST_TX << DMA_CTR2_REQSEL_Pos) & DMA_CTR2_REQSEL) | DMA_CTR2_DREQ;
    tx->CSAR = cpu_bus_address(pd->tx_buf);
    tx->CDAR = cpu_bus_address(&UCPD1->TXDR);
    tx->CBR1 = pd->tx_len;
    tx->CCR = (2u << DMA_CCR_PRIO_Pos) | DMA_CCR_EN;
    UCPD1->TX_ORDSETR = pd->tx_ord_set;
    UCPD1->TX_PAYSZR = pd->tx_len;
    // A cleared TXMODE selects an ordinary packet built from the ordered set and the payload size.
    UCPD1->CR = (UCPD1->CR & ~UCPD_CR_TXMODE) | UCPD_CR_TXSEND;
}
