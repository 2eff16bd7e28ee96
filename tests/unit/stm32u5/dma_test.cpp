/*
 * Each test runs a lambda as firmware inside twin::run, programs a GPDMA1 channel through its
 * registers and then checks the flags, along with the copied bytes or the run's log. The transfer
 * registers are filled before EN is written, because setting EN starts the channel on whatever
 * they hold. Polling loops on CSR then let the transfer finish. The final test feeds USART6, so
 * its proof is the text in result.log.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/chip/gpdma.h"
#include "platform/chip/rcc.h"
#include "platform/chip/usart.h"
#include "platform/sim/twin.h"
#include "platform/stm32u5/dma_model.h"

namespace {

// The field order is fixed by the hardware: a node holds one word for each update bit set in CLLR,
// packed in register order. With UB1, USA, UDA and ULL set that is CBR1, CSAR, CDAR, CLLR, so a
// change to kUpdates needs a matching change here.
struct Node {
    uint32_t cbr1;
    uint32_t csar;
    uint32_t cdar;
    uint32_t cllr;
};

// Keeps the low 32 bits of the pointer, so the object must lie at an address that fits in them.
uint32_t bus(const void* pointer) {
    return uint32_t(uintptr_t(pointer));
}

TEST(DmaModel, ALinkedListOfTwoNodesCompletesBothAndFlagsTransferComplete) {
    twin::Result result = twin::run([] {
        static uint8_t first[64], second[100], out_first[64], out_second[100];
        for(int i = 0; i < 64; i++) first[i] = uint8_t(i);
        for(int i = 0; i < 100; i++) second[i] = uint8_t(200 - i);
        constexpr uint32_t kUpdates = DMA_CLLR_UB1 | DMA_CLLR_USA | DMA_CLLR_UDA | DMA_CLLR_ULL;
        // The channel's registers carry the first block and link to a node in memory that
        // carries the second block and ends the list.
        static Node node;
        node = {sizeof(second), bus(second), bus(out_second), 0};

        DMA_Channel_TypeDef* channel = GPDMA1_Channel5;
        // CLBAR takes the upper half of the node's address and CLLR the lower half; the channel
        // joins the two to find the node.
        channel->CLBAR = bus(&node) & DMA_CLBAR_LBA_Msk;
        // Widths are log2 values, so 2 means 4-byte words; both block sizes, 64 and 100, are
        // multiples of 4. The node doesn't update CTR1, so the second block uses the same
        // settings.
        channel->CTR1 = DMA_CTR1_SINC | DMA_CTR1_DINC | (2u << DMA_CTR1_SDW_LOG2_Pos) | (2u << DMA_CTR1_DDW_LOG2_Pos) |
                        (3u << DMA_CTR1_SBL_1_Pos);
        // SWREQ lets the copy run without a peripheral's request. TCEM 3 holds the
        // transfer-complete event back until the end of the last node.
        channel->CTR2 = DMA_CTR2_SWREQ | (3u << DMA_CTR2_TCEM_Pos);
        channel->CBR1 = sizeof(first);
        channel->CSAR = bus(first);
        channel->CDAR = bus(out_first);
        channel->CLLR = kUpdates | (bus(&node) & DMA_CLLR_LA_Msk);
        channel->CCR = DMA_CCR_TCIE | DMA_CCR_EN;
        while(!(channel->CSR & DMA_CSR_IDLEF)) {
        }
        EXPECT_EQ(memcmp(first, out_first, sizeof(first)), 0);
        EXPECT_EQ(memcmp(second, out_second, sizeof(second)), 0);
        // Comparing the masked value with TCF alone proves completion and the absence of the three
        // error flags in one check.
        EXPECT_EQ(channel->CSR & (DMA_CSR_TCF | DMA_CSR_DTEF | DMA_CSR_ULEF | DMA_CSR_USEF), DMA_CSR_TCF);
        EXPECT_TRUE(GPDMA1->MISR & (1u << 5));
        EXPECT_TRUE(sim::pending(16 + 34));  // channel 5's line, not enabled in the controller
        EXPECT_FALSE(channel->CCR & DMA_CCR_EN);
        EXPECT_EQ(stm32u5::dma_bytes_moved(5), sizeof(first) + sizeof(second));
        channel->CFCR = DMA_CFCR_TCF;
        EXPECT_FALSE(channel->CSR & DMA_CSR_TCF);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(DmaModel, AnUnreachableAddressIsATransferError) {
    twin::Result result = twin::run([] {
        static uint32_t source = 7;
        DMA_Channel_TypeDef* channel = GPDMA1_Channel0;
        channel->CTR1 = (2u << DMA_CTR1_SDW_LOG2_Pos) | (2u << DMA_CTR1_DDW_LOG2_Pos);
        channel->CTR2 = DMA_CTR2_SWREQ;
        channel->CBR1 = 4;
        channel->CSAR = bus(&source);
        // The address the test's name calls unreachable. The error must also bring the channel to
        // idle, or the loop below would not end.
        channel->CDAR = 0x100;
        channel->CCR = DMA_CCR_EN;
        while(!(channel->CSR & DMA_CSR_IDLEF)) {
        }
        EXPECT_TRUE(channel->CSR & DMA_CSR_DTEF);
        EXPECT_FALSE(channel->CSR & DMA_CSR_TCF);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

// A reset takes only on a disabled or a suspended channel: one still waiting for its peripheral
// ignores it and moves its data once the peripheral asks.
TEST(DmaModel, ResetOfARunningChannelTakesOnlyAfterSuspend) {
    twin::Result result = twin::run([] {
        static const char text[] = "kept";
        DMA_Channel_TypeDef* channel = GPDMA1_Channel2;
        auto program = [&] {
            channel->CTR1 = DMA_CTR1_SINC;
            channel->CTR2 = 122u << DMA_CTR2_REQSEL_Pos;  // USART6 transmit, off for now
            // Drops the terminating zero, leaving 4 bytes.
            channel->CBR1 = sizeof(text) - 1;
            channel->CSAR = bus(text);
            channel->CDAR = bus(&USART6->TDR);
            channel->CCR = DMA_CCR_EN;
        };
        program();
        channel->CCR = DMA_CCR_EN | DMA_CCR_RESET;
        EXPECT_TRUE(channel->CCR & DMA_CCR_EN);
        EXPECT_FALSE(channel->CSR & DMA_CSR_IDLEF);

        RCC->CCIPR2 = 1u << RCC_CCIPR2_USART6SEL_Pos;
        USART6->BRR = 40;
        USART6->CR3 = USART_CR3_DMAT;
        USART6->CR1 = USART_CR1_FIFOEN | USART_CR1_TE | USART_CR1_UE;
        while(!(channel->CSR & DMA_CSR_TCF)) {
        }
        // TCF means the last byte was handed to USART6; TC means it has left the transmitter,
        // which must happen before CR1 is cleared.
        while(!(USART6->ISR & USART_ISR_TC)) {
        }

        // Suspended first, the reset takes.
        USART6->CR1 = 0;
        channel->CFCR = DMA_CFCR_TCF;
        program();
        channel->CCR = DMA_CCR_EN | DMA_CCR_SUSP;
        EXPECT_TRUE(channel->CSR & DMA_CSR_SUSPF);
        channel->CCR = DMA_CCR_RESET;
        EXPECT_FALSE(channel->CCR & DMA_CCR_EN);
        EXPECT_TRUE(channel->CSR & DMA_CSR_IDLEF);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
    // One "kept" and not two: the second programmed transfer was reset before it moved a byte.
    EXPECT_EQ(result.log, "kept");
}

}  // namespace
