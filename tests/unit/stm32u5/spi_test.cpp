#include <gtest/gtest.h>

#include <vector>

#include "platform/chip/gpdma.h"
#include "platform/chip/rcc.h"
#include "platform/chip/spi.h"
#include "platform/sim/twin.h"
#include "platform/stm32u5/spi_model.h"

namespace {

class Echo : public stm32u5::SpiDevice {
public:
    uint32_t exchange(uint32_t mosi, unsigned bits) override {
        frames.push_back(mosi);
        EXPECT_EQ(bits, 8u);
        return mosi ^ 0xFF;
    }
    std::vector<uint32_t> frames;
};

void write8(SPI_TypeDef* spi, uint8_t byte) {
    *reinterpret_cast<Register8*>(&spi->TXDR) = byte;
}

TEST(SpiModel, FramesTakeTheirBitTimesAndPackByAccessWidth) {
    twin::Result result = twin::run([] {
        Echo device;
        stm32u5::spi_bus(0x40013000).attach(&device);
        SPI1->CFG1 = (7u << SPI_CFG1_DSIZE_Pos) | (1u << SPI_CFG1_MBR_Pos);  // 8 bits, clock / 4: 1 MHz
        SPI1->CFG2 = SPI_CFG2_MASTER | SPI_CFG2_SSM;
        SPI1->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
        SPI1->CR1 |= SPI_CR1_CSTART;
        sim::Time begin = sim::now();
        write8(SPI1, 0x11);
        SPI1->TXDR = 0x55443322;  // a word access packs four frames
        while(!(SPI1->SR & SPI_SR_TXC)) {
        }
        EXPECT_GE(sim::now() - begin, 5 * 8 * sim::kMicrosecond);
        EXPECT_LT(sim::now() - begin, 5 * 8 * sim::kMicrosecond + sim::kMicrosecond);
        EXPECT_EQ(device.frames, (std::vector<uint32_t>{0x11, 0x22, 0x33, 0x44, 0x55}));
        EXPECT_EQ(*reinterpret_cast<Register8*>(&SPI1->RXDR), 0xEEu);
        EXPECT_EQ(SPI1->RXDR, 0xAABBCCDDu);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

// Each read of RXDR takes frames out, so equal values read there in a row are no poll: time
// stays where it is while frames are still on the wire.
TEST(SpiModel, ReadsOfTheReceiveRegisterAreNoPoll) {
    twin::Result result = twin::run([] {
        Echo device;
        stm32u5::spi_bus(0x40013000).attach(&device);
        SPI1->CFG1 = (7u << SPI_CFG1_DSIZE_Pos) | (1u << SPI_CFG1_MBR_Pos);  // 8 bits at 1 MHz
        SPI1->CFG2 = SPI_CFG2_MASTER | SPI_CFG2_SSM;
        SPI1->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
        SPI1->CR1 |= SPI_CR1_CSTART;
        for(int i = 0; i < 8; i++) write8(SPI1, 0xFF);  // the device answers 0x00
        sim::consume(20 * sim::kMicrosecond);
        sim::Time before = sim::now();
        for(int i = 0; i < 4; i++) EXPECT_EQ(SPI1->RXDR, 0u);
        EXPECT_EQ(sim::now(), before);
        EXPECT_EQ(device.frames.size(), 2u);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

// A DMA channel keeps SPI2's transmit FIFO fed: it can only go on where the port tells it that room
// came back. After a reset of the port, a new transfer starts the same way.
TEST(SpiModel, TheDmaFeedsTheTransmitFifoAsItDrains) {
    twin::Result result = twin::run([] {
        Echo device;
        stm32u5::spi_bus(0x40003800).attach(&device);
        static uint8_t source[40];
        for(unsigned i = 0; i < sizeof(source); i++) source[i] = uint8_t(i + 1);
        DMA_Channel_TypeDef* channel = GPDMA1_Channel2;
        for(int transfer = 0; transfer < 2; transfer++) {
            device.frames.clear();
            channel->CTR1 = DMA_CTR1_SINC;
            channel->CTR2 = (9u << DMA_CTR2_REQSEL_Pos) | DMA_CTR2_DREQ;  // SPI2 transmit
            channel->CBR1 = sizeof(source);
            channel->CSAR = uint32_t(uintptr_t(source));
            channel->CDAR = uint32_t(uintptr_t(&SPI2->TXDR));
            channel->CCR = DMA_CCR_EN;  // before the port asks for anything
            SPI2->CFG1 = (7u << SPI_CFG1_DSIZE_Pos) | (1u << SPI_CFG1_MBR_Pos) | SPI_CFG1_TXDMAEN;
            SPI2->CFG2 = SPI_CFG2_MASTER | (1u << SPI_CFG2_COMM_Pos) | SPI_CFG2_SSM;
            SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
            SPI2->CR1 |= SPI_CR1_CSTART;
            sim::consume(sim::Time(sizeof(source) + 2) * 8 * sim::kMicrosecond);  // 8 bits at 1 MHz each
            ASSERT_EQ(device.frames.size(), sizeof(source)) << "transfer " << transfer;
            for(unsigned i = 0; i < sizeof(source); i++) EXPECT_EQ(device.frames[i], source[i]);
            EXPECT_TRUE(channel->CSR & DMA_CSR_TCF);
            channel->CFCR = DMA_CFCR_TCF;
            RCC->APB1RSTR1 |= RCC_APB1RSTR1_SPI2RST;
            RCC->APB1RSTR1 &= ~RCC_APB1RSTR1_SPI2RST;
        }
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

}  // namespace
