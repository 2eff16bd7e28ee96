// The models the matrix scan runs on: the timers (shadowed prescaler, one-pulse bursts started by
// the master's trigger output, outputs reaching pins), the DMA trigger inputs and the OCTOSPI's
// two-line writes, also fed by the DMA.

#include <gtest/gtest.h>

#include <vector>

#include "platform/chip/gpdma.h"
#include "platform/chip/gpio.h"
#include "platform/chip/octospi.h"
#include "platform/chip/octospim.h"
#include "platform/chip/rcc.h"
#include "platform/chip/tim.h"
#include "platform/sim/twin.h"
#include "platform/stm32u5/models.h"
#include "platform/stm32u5/octospi_model.h"
#include "platform/stm32u5/timer_model.h"

namespace {

// Runs small register programs inside twin::run and checks what arrives at the far end of the
// model: edges and bursts from a timer output, bytes in a DMA target, bytes on a Wire attached to
// the OCTOSPI. A helper sets the registers up, sim::consume lets simulated time pass, and the
// expectations compare counts, flags and exact times. Listeners and wires report into static
// objects, which captureless callbacks can reach.
uint32_t bus(const void* pointer) {
    return uint32_t(uintptr_t(pointer));
}

// Both fields are cleared before they are set, so a pin can be routed a second time. Pin 10 with
// function 10 puts 2 into MODER bits 20 and 21 and 10 into AFR[1] bits 8 to 11.
void alternate(GPIO_TypeDef* port, unsigned pin, unsigned function) {
    port->MODER = (port->MODER & ~(3u << (2 * pin))) | (2u << (2 * pin));
    Register32& afr = port->AFR[pin / 8];
    afr = (afr & ~(15u << (4 * (pin % 8)))) | (function << (4 * (pin % 8)));
}

// TIM5 stepping every 180 ticks of PCLK / 16 with its update as trigger output; TIM8 bursts of 138
// periods of 2 ticks of PCLK / 10 (17.25 us of the 18 us step at 160 MHz, and at any other clock).
void start_scan_timers(unsigned tim8_trigger_input) {
    // Prescaler and reload hold one less than they count: 16 * 180 = 2880 clocks a step, 18 us at
    // 160 MHz.
    TIM5->PSC = 15;
    TIM5->ARR = 179;
    TIM5->CR2 = 2u << TIM_CR2_MMS_Pos;
    TIM5->CCMR1 = 6u << TIM_CCMR1_OC2M_Pos;
    // Mode 6 keeps the channel active while the counter is below 176, and CC2P inverts it, so the
    // pin rises once a step, at tick 176, and stays high for the last four ticks.
    TIM5->CCR2 = 176;
    TIM5->CCER = TIM_CCER_CC2E | TIM_CCER_CC2P;
    // Loads the buffered prescaler before the counter starts. TIM8's slave mode is not set yet, so
    // this update starts no burst.
    TIM5->EGR = TIM_EGR_UG;
    TIM8->PSC = 9;
    TIM8->ARR = 1;
    // 138 periods * 2 ticks * 10 clocks = 2760 clocks, which end before the next trigger, 2880
    // clocks after the last. The compare value of 1 gives one pulse in each period.
    TIM8->RCR = 137;
    TIM8->CR1 = TIM_CR1_OPM;
    // Slave mode 6 starts the counter on the trigger edge and one-pulse mode stops it after the
    // repetitions, so each burst needs a trigger of its own.
    TIM8->SMCR = (tim8_trigger_input << TIM_SMCR_TS_Pos) | (6u << TIM_SMCR_SMS_Pos);
    TIM8->CCMR2 = 6u << TIM_CCMR2_OC4M_Pos;
    TIM8->CCR4 = 1;
    TIM8->CCER = 1u << 14;  // CC4NE
    TIM8->BDTR = TIM_BDTR_MOE;
    TIM8->EGR = TIM_EGR_UG;
    alternate(GPIOA, 1, 2);
    alternate(GPIOB, 2, 3);
    // Started last, so that the first trigger finds TIM8 and both pins ready.
    TIM5->CR1 = TIM_CR1_CEN;
}

TEST(ScanTimers, EachStepGivesOneLatchEdgeAndABurstOnlyThroughTheSelectedTrigger) {
    struct Case {
        unsigned trigger_input;
        unsigned expected_pulses;
    };
    for(Case c : {Case{3, 138}, Case{2, 0}}) {
        twin::Result result = twin::run([c] {
            static unsigned rises, pulses;
            static std::vector<sim::Time> rise_times;
            stm32u5::timer_listen_rises(0x40000C00, 2, false, [] {
                rise_times.push_back(sim::now());
                rises++;
            });
            stm32u5::timer_listen_bursts(0x40013400, 4, true, [](unsigned n, sim::Time) { pulses += n; });
            start_scan_timers(c.trigger_input);
            sim::Time tick = 16 * sim::kSecond / stm32u5::clock_pclk_hz();
            // The tenth update falls on tick 1800, and the extra half tick puts it inside the
            // span. Its burst has barely begun then, yet all 138 pulses are expected: a burst is
            // reported whole at its start.
            sim::consume(10 * 180 * tick + tick / 2);
            EXPECT_EQ(rises, 10u);
            ASSERT_GE(rise_times.size(), 2u);
            EXPECT_EQ(rise_times[1] - rise_times[0], 180 * tick);
            EXPECT_EQ(pulses, 10 * c.expected_pulses);
            // A prescaler written now waits for the next update.
            uint32_t before = TIM5->CNT;
            TIM5->PSC = 0;
            // Had the new prescaler taken hold at once, the counter would have moved by 80 here,
            // 16 for each old tick.
            sim::consume(5 * tick);
            EXPECT_EQ(TIM5->CNT, before + 5);
            TIM5->SR = ~TIM_SR_UIF;
            EXPECT_FALSE(TIM5->SR & TIM_SR_UIF);
        });
        EXPECT_EQ(result.stop, sim::Stop::Returned) << c.trigger_input;
    }
}

TEST(ScanTimers, AnOutputWhosePinIsNotRoutedReachesNothing) {
    twin::Result result = twin::run([] {
        static unsigned pulses;
        stm32u5::timer_listen_bursts(0x40013400, 4, true, [](unsigned n, sim::Time) { pulses += n; });
        start_scan_timers(3);
        alternate(GPIOB, 2, 1);
        sim::consume(100 * sim::kMicrosecond);
        EXPECT_EQ(pulses, 0u);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(DmaTriggers, OneBurstPerTriggerAndAnOverrunIsFlagged) {
    twin::Result result = twin::run([] {
        static uint8_t source[4] = {1, 2, 3, 4}, target[4];
        DMA_Channel_TypeDef* channel = GPDMA1_Channel3;
        channel->CTR1 = DMA_CTR1_SINC | DMA_CTR1_DINC;
        // The software request alone would let the channel run freely; the trigger mode holds each
        // burst back until input 46 fires. With no widths or burst lengths set, a burst is one
        // byte.
        channel->CTR2 = DMA_CTR2_SWREQ | (3u << DMA_CTR2_TRIGM_Pos) | (46u << DMA_CTR2_TRIGSEL_Pos) |
                        (1u << DMA_CTR2_TRIGPOL_Pos);
        channel->CBR1 = 4;
        channel->CSAR = bus(source);
        channel->CDAR = bus(target);
        channel->CCR = DMA_CCR_EN;
        sim::consume(10 * sim::kMicrosecond);
        EXPECT_EQ(target[0], 0);
        stm32u5::dma_trigger(46);
        EXPECT_EQ(target[0], 1);  // the burst answers its trigger at once
        sim::consume(10 * sim::kMicrosecond);
        EXPECT_EQ(target[1], 0);
        stm32u5::dma_trigger(45);
        sim::consume(10 * sim::kMicrosecond);
        EXPECT_EQ(target[1], 0);
        // A trigger while the last one's burst is still on the bus is lost.
        stm32u5::dma_trigger(46);
        stm32u5::dma_trigger(46);
        EXPECT_TRUE(channel->CSR & DMA_CSR_TOF);
        sim::consume(10 * sim::kMicrosecond);
        EXPECT_EQ(target[1], 2);
        EXPECT_EQ(target[2], 0);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

class Wire : public stm32u5::DualLineDevice {
public:
    void dual_line_bytes(const uint8_t* data, unsigned count, uint32_t clock_hz) override {
        bytes.insert(bytes.end(), data, data + count);
        hz = clock_hz;
    }
    void dual_line_idle() override { idles++; }
    std::vector<uint8_t> bytes;
    uint32_t hz = 0;
    unsigned idles = 0;
};

// Clearing either flag leaves one link between block and wire open, the pins or the port's clock,
// with the block itself enabled.
void octospi_dual_write_mode(bool route_pins, bool port_clock) {
    RCC->AHB2ENR2 |= RCC_AHB2ENR2_OCTOSPI1EN;
    OCTOSPI1->DCR2 = 7;
    OCTOSPI1->CCR = 2u << OCTOSPI_CCR_DMODE_Pos;
    OCTOSPI1->CR = OCTOSPI_CR_EN;
    if(port_clock) OCTOSPIM->PCR[0] = OCTOSPIM_PCR_CLKEN;
    if(route_pins) {
        for(unsigned pin : {0u, 1u, 10u}) alternate(GPIOB, pin, 10);
    }
}

TEST(OctospiModel, TwoLineBytesTakeFourClocksAndConfigurationWaitsForTheFifo) {
    twin::Result result = twin::run([] {
        static Wire wire;
        stm32u5::octospi_attach(&wire);
        octospi_dual_write_mode(true, true);
        // The low byte of a word goes out first: 0x03020100 gives 0, 1, 2, 3 and the next word 4
        // to 7, up to 31. The wire has the bytes as soon as they are written; the time they take
        // shows in BUSY.
        for(uint32_t i = 0; i < 8; i++) OCTOSPI1->DR = 0x03020100u + i * 0x04040404u;
        ASSERT_EQ(wire.bytes.size(), 32u);
        for(unsigned i = 0; i < 32; i++) EXPECT_EQ(wire.bytes[i], i);
        EXPECT_EQ(wire.hz, stm32u5::clock_sysclk_hz() / 8);
        EXPECT_TRUE(OCTOSPI1->SR & OCTOSPI_SR_BUSY);
        OCTOSPI1->DCR2 = 0;  // ignored while busy
        EXPECT_EQ(OCTOSPI1->DCR2, 7u);
        sim::Time byte_time = sim::Time(4) * sim::kSecond / wire.hz;
        // Eight bits on two lines take four clocks; 33 byte times leave one to spare after the 32
        // bytes.
        sim::consume(33 * byte_time);
        EXPECT_FALSE(OCTOSPI1->SR & OCTOSPI_SR_BUSY);
        EXPECT_EQ(wire.idles, 1u);
        EXPECT_EQ(stm32u5::octospi_bytes_lost(), 0u);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

// The DMA hears of the request only when it rises or falls: each FIFO drain must wake it, and a
// reset of the block must not leave it believing the request is still up.
TEST(OctospiModel, TheDmaFeedsTheFifoAsItDrainsAcrossAReset) {
    twin::Result result = twin::run([] {
        static Wire wire;
        stm32u5::octospi_attach(&wire);
        static uint32_t source[24];  // three FIFOs' worth
        for(unsigned i = 0; i < 24; i++) source[i] = 0x03020100u + i * 0x04040404u;
        DMA_Channel_TypeDef* channel = GPDMA1_Channel3;
        for(int transfer = 0; transfer < 2; transfer++) {
            wire.bytes.clear();
            channel->CTR1 = (2u << DMA_CTR1_SDW_LOG2_Pos) | DMA_CTR1_SINC | (2u << DMA_CTR1_DDW_LOG2_Pos);
            channel->CTR2 = (40u << DMA_CTR2_REQSEL_Pos) | DMA_CTR2_DREQ;
            channel->CBR1 = sizeof(source);
            channel->CSAR = bus(source);
            channel->CDAR = bus(&OCTOSPI1->DR);
            channel->CCR = DMA_CCR_EN;  // before the block asks for anything
            octospi_dual_write_mode(true, true);
            OCTOSPI1->CR |= OCTOSPI_CR_DMAEN;
            uint32_t hz = stm32u5::clock_sysclk_hz() / 8;
            sim::consume(sim::Time(sizeof(source) + 1) * 4 * sim::kSecond / hz);
            ASSERT_EQ(wire.bytes.size(), sizeof(source)) << "transfer " << transfer;
            for(unsigned i = 0; i < sizeof(source); i++) EXPECT_EQ(wire.bytes[i], uint8_t(i));
            EXPECT_TRUE(channel->CSR & DMA_CSR_TCF);
            // Cleared, or the second pass would find the first one's flag.
            channel->CFCR = DMA_CFCR_TCF;
            // The reset clears the block's setup, which is why the helper runs again in each pass.
            RCC->AHB2RSTR2 |= RCC_AHB2RSTR2_OCTOSPI1RST;
            RCC->AHB2RSTR2 &= ~RCC_AHB2RSTR2_OCTOSPI1RST;
        }
        EXPECT_EQ(stm32u5::octospi_bytes_lost(), 0u);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(OctospiModel, BytesNeverReachAWireThatIsNotConnected) {
    struct Case {
        bool pins, port_clock;
    };
    for(Case c : {Case{false, true}, Case{true, false}}) {
        twin::Result result = twin::run([c] {
            static Wire wire;
            stm32u5::octospi_attach(&wire);
            octospi_dual_write_mode(c.pins, c.port_clock);
            *(Register8*)&OCTOSPI1->DR = 0xA8;
            EXPECT_TRUE(wire.bytes.empty());
            // The byte-wide write puts in a single byte, and it is counted as lost instead of
            // vanishing silently.
            EXPECT_EQ(stm32u5::octospi_bytes_lost(), 1u);
        });
        EXPECT_EQ(result.stop, sim::Stop::Returned);
    }
}

}  // namespace
