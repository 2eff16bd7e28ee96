#include <gtest/gtest.h>

#include <string>

#include "platform/chip/gpdma.h"
#include "platform/chip/rcc.h"
#include "platform/chip/usart.h"
#include "platform/sim/twin.h"
#include "platform/stm32u5/uart_model.h"

namespace {

// At the reset clock (4 MHz) a divider of 40 gives exactly 100000 baud: 100 us per 8N1 frame.
constexpr uint32_t kResetClockHz = 4000000;
constexpr uint32_t kDivider = 40;
constexpr sim::Time kFrame = 100 * sim::kMicrosecond;

void start(USART_TypeDef* port, uint32_t divider, uint32_t extra_cr1 = 0) {
    RCC->CCIPR1 = 0x155;  // the first five ports on the system clock
    RCC->CCIPR2 = 1u << RCC_CCIPR2_USART6SEL_Pos;
    port->BRR = divider;
    port->CR1 = USART_CR1_FIFOEN | USART_CR1_TE | USART_CR1_RE | USART_CR1_UE | extra_cr1;
    while((port->ISR & (USART_ISR_TEACK | USART_ISR_REACK)) != (USART_ISR_TEACK | USART_ISR_REACK)) {
    }
}

TEST(UartModel, AFrameTakesTenBitTimesAndReachesTheLog) {
    twin::Result result = twin::run([] {
        start(USART6, kDivider);
        EXPECT_EQ(stm32u5::uart_port(0x40006400).baud(), kResetClockHz / kDivider);
        sim::Time begin = sim::now();
        for(char c : std::string("hello")) {
            while(!(USART6->ISR & USART_ISR_TXE_TXFNF)) {
            }
            USART6->TDR = uint8_t(c);
        }
        // The FIFO takes all five at once; the call returns long before the line is done.
        EXPECT_LT(sim::now() - begin, kFrame);
        while(!(USART6->ISR & USART_ISR_TC)) {
        }
        EXPECT_GE(sim::now() - begin, 5 * kFrame);
        EXPECT_LT(sim::now() - begin, 5 * kFrame + sim::kMicrosecond);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
    EXPECT_EQ(result.log, "hello");
}

// The speed and frame settings take only while the port is off: a driver that changes the rate
// without pausing the port keeps sending at the old one.
TEST(UartModel, SpeedAndFrameSettingsAreLockedWhileEnabled) {
    twin::Result result = twin::run([] {
        start(USART6, kDivider);
        stm32u5::UartPort& port = stm32u5::uart_port(0x40006400);
        uint32_t cr1 = USART6->CR1;
        USART6->BRR = 2 * kDivider;
        USART6->PRESC = 1;
        USART6->CR1 = cr1 | USART_CR1_OVER8 | USART_CR1_M0 | USART_CR1_PCE;
        USART6->CR2 = 2u << USART_CR2_STOP_Pos;
        EXPECT_EQ(USART6->BRR, kDivider);
        EXPECT_EQ(USART6->PRESC, 0u);
        EXPECT_EQ(USART6->CR1, cr1);
        EXPECT_EQ(USART6->CR2, 0u);
        EXPECT_EQ(port.baud(), kResetClockHz / kDivider);

        // Bits outside the locked fields still take, and a paused port takes everything.
        USART6->CR1 = cr1 | USART_CR1_TCIE;
        EXPECT_EQ(USART6->CR1, cr1 | USART_CR1_TCIE);
        USART6->CR1 = 0;
        USART6->BRR = 2 * kDivider;
        USART6->PRESC = 1;
        USART6->CR1 = cr1;
        EXPECT_EQ(port.baud(), kResetClockHz / 2 / (2 * kDivider));
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(UartModel, ReceivedFramesFillTheFifoAndOverrunWhenFull) {
    twin::Result result = twin::run([] {
        start(USART2, kDivider);
        stm32u5::UartPort& line = stm32u5::uart_port(0x40004400);
        const uint8_t bytes[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
        line.send(bytes, sizeof(bytes), 100000);
        sim::consume(10 * kFrame);
        EXPECT_TRUE(USART2->ISR & USART_ISR_ORE);
        std::string got;
        while(USART2->ISR & USART_ISR_RXNE_RXFNE) got += char(USART2->RDR);
        EXPECT_EQ(got, "01234567");

        // A frame sent at a rate far from the port's arrives broken.
        USART2->ICR = USART_ICR_ORECF;
        const uint8_t one = 'x';
        line.send(&one, 1, 57600);
        sim::consume(2 * kFrame);
        EXPECT_TRUE(USART2->ISR & USART_ISR_FE);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

// Frames queued from outside between two reads of the status: the second read shows the line
// busy, though no time passed and the firmware touched nothing.
TEST(UartModel, AFrameQueuedBetweenTwoStatusReadsShowsAtTheSecond) {
    twin::Result result = twin::run([] {
        start(USART2, kDivider);
        EXPECT_FALSE(USART2->ISR & USART_ISR_BUSY);
        const uint8_t byte = 'a';
        stm32u5::uart_port(0x40004400).send(&byte, 1, 100000);
        EXPECT_TRUE(USART2->ISR & USART_ISR_BUSY);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(UartModel, AutoBaudMeasuresA0x55Frame) {
    twin::Result result = twin::run([] {
        start(USART2, kDivider);
        USART2->CR1 = 0;
        USART2->CR2 = USART_CR2_ABREN | (3u << USART_CR2_ABRMODE_Pos);
        USART2->CR1 = USART_CR1_FIFOEN | USART_CR1_TE | USART_CR1_RE | USART_CR1_UE;
        stm32u5::UartPort& line = stm32u5::uart_port(0x40004400);
        const uint8_t sync[2] = {0x55, 'k'};
        line.send(sync, 2, 57600);
        while(!(USART2->ISR & USART_ISR_ABRF)) {
        }
        EXPECT_FALSE(USART2->ISR & USART_ISR_ABRE);
        EXPECT_EQ(USART2->BRR, (kResetClockHz + 57600 / 2) / 57600);
        while(line.pending()) sim::consume(sim::kMillisecond);
        EXPECT_EQ(USART2->RDR, 0x55u);
        EXPECT_EQ(USART2->RDR, uint32_t('k'));
        EXPECT_FALSE(USART2->ISR & USART_ISR_FE);

        // Another frame than 0x55 fails the detection.
        USART2->RQR = USART_RQR_ABRRQ;
        const uint8_t wrong = 0x13;
        line.send(&wrong, 1, 57600);
        while(!(USART2->ISR & USART_ISR_ABRF)) {
        }
        EXPECT_TRUE(USART2->ISR & USART_ISR_ABRE);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(UartModel, DmaFeedsTheTransmitterOnItsRequests) {
    twin::Result result = twin::run([] {
        static const char text[] = "through dma";
        start(USART6, kDivider);
        USART6->CR3 = USART_CR3_DMAT;
        GPDMA1_Channel3->CTR1 = DMA_CTR1_SINC;
        GPDMA1_Channel3->CTR2 = 122u << DMA_CTR2_REQSEL_Pos;
        GPDMA1_Channel3->CBR1 = sizeof(text) - 1;
        GPDMA1_Channel3->CSAR = uint32_t(uintptr_t(text));
        GPDMA1_Channel3->CDAR = uint32_t(uintptr_t(&USART6->TDR));
        GPDMA1_Channel3->CCR = DMA_CCR_EN;
        while(!(GPDMA1_Channel3->CSR & DMA_CSR_TCF)) {
        }
        while(!(USART6->ISR & USART_ISR_TC)) {
        }
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
    EXPECT_EQ(result.log, "through dma");
}

}  // namespace
