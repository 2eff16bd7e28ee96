// The serial port driver and the serial control against the U(S)ART models.

#include <gtest/gtest.h>

#include <string>

#include "board_device.h"
#include "platform/chip/usart.h"
#include "platform/sim/core.h"
#include "platform/stm32u5/uart_model.h"

namespace {

using board_device::before_kernel;
using board_device::contains;
using board_device::on_thread;

// The far end of the wire: what the port sent, the rate it runs at, and a way to send bytes to it.
// The model finds the port by its register address.
stm32u5::UartPort& usart2_line() {
    return stm32u5::uart_port(uint32_t(uintptr_t(USART2)));
}

// Shared by the tests below, which initialise it and mostly leave it so. As a second init crashes,
// they depend on each run starting with fresh driver state.
MavoHalSerialHandle usart2 = {MavoHalSerialIdUsart2, true};

// The prescaler keeps the divider within its 16 bits. 160000000 / 2442 is 65520, which fits
// undivided; 2441 gives 65546 and needs the next step. At 300 baud the shifted value is 8, and
// index 5 (divide by 10) brings 533333 down to 53333. Oversampling by 8 starts when fewer than 16
// clocks remain per bit: 10000000 baud has exactly 16, 16000000 only 10.
TEST(Serial, PrescalerFollowsClockOverRate) {
    struct Case {
        uint32_t baud;
        uint32_t prescaler;
        bool over8;
    };
    // At 160 MHz: clock / baud shifted right by 16 (15 with oversampling by 8) picks the index.
    const Case cases[] = {
        {230400, 0, false},   {2442, 0, false},    {2441, 1, false},   {1221, 1, false},  {1220, 2, false},
        {300, 5, false},      {100, 8, false},    {19, 11, false},    {10, 11, false},   {10000000, 0, false},
        {16000000, 0, true},  {20000000, 0, true},
    };
    auto r = on_thread([&cases] {
        mavo_hal_serial_init(&usart2, 115200);
        for(const Case& c : cases) {
            // The rate is changed on a running port, without a new init, so each case also starts
            // from the prescaler and oversampling mode the previous one left.
            mavo_hal_serial_set_baud_rate(&usart2, c.baud);
            EXPECT_EQ(USART2->PRESC & USART_PRESC_PRESCALER, c.prescaler) << c.baud;
            EXPECT_EQ((USART2->CR1 & USART_CR1_OVER8) != 0, c.over8) << c.baud;
            uint32_t back = mavo_hal_serial_get_baud_rate(&usart2);
            // The extra 1 matters at the low end, where whole numbers are coarse: at 10 baud 2%
            // alone would allow only 0.2.
            EXPECT_NEAR(double(back), double(c.baud), c.baud * 0.02 + 1) << c.baud;
            EXPECT_NEAR(double(usart2_line().baud()), double(c.baud), c.baud * 0.02 + 1) << "the line runs at it too";
        }
        // The top is 160000000 / 8, the fewest clocks per bit. The bottom follows from the largest
        // prescaler, 256: 10 baud leaves a divider of 62500, while 9 would need 69444, more than
        // 16 bits hold.
        EXPECT_TRUE(mavo_hal_serial_is_baud_rate_supported(&usart2, 20000000));
        EXPECT_FALSE(mavo_hal_serial_is_baud_rate_supported(&usart2, 20000001));
        EXPECT_FALSE(mavo_hal_serial_is_baud_rate_supported(&usart2, 9));
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Serial, BytesGoOutOnTheLineAndComeBack) {
    auto r = on_thread([] {
        mavo_hal_serial_init(&usart2, 921600);
        const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
        EXPECT_EQ(mavo_hal_serial_tx(&usart2, hello, sizeof(hello), MavoWaitForever), sizeof(hello));
        // Transmit returns once the bytes are accepted, not when they have left. Five frames of
        // ten bits take about 54 us at 921600 baud, so 1 ms is ample.
        mavo_delay_ms(1);
        EXPECT_EQ(usart2_line().sent(), "hello");

        const uint8_t reply[] = {'o', 'k'};
        // The sender has its own rate, which must match the port's for the bytes to arrive intact.
        usart2_line().send(reply, sizeof(reply), 921600);
        mavo_delay_ms(1);
        std::string got;
        while(mavo_hal_serial_rx_available(&usart2)) got += char(mavo_hal_serial_rx(&usart2));
        EXPECT_EQ(got, "ok");
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Serial, TransmitWithoutTimeOnAFullFifoWritesNothing) {
    auto r = on_thread([] {
        // At 9600 baud a byte takes about 1 ms, so the FIFO cannot drain noticeably between two
        // calls in a row.
        mavo_hal_serial_init(&usart2, 9600);
        uint8_t block[64] = {};
        // Waiting forever, the call accepts the whole block and returns with the last bytes still
        // queued, which leaves the FIFO full for the next call.
        EXPECT_EQ(mavo_hal_serial_tx(&usart2, block, sizeof(block), MavoWaitForever), sizeof(block));
        // With a timeout of 0 a full FIFO means giving up at once, and the result is the number of
        // bytes accepted: none.
        EXPECT_EQ(mavo_hal_serial_tx(&usart2, block, 1, 0), 0u);
        // When time runs out midway the call reports a partial count: 5 ms x 960 bytes per second
        // is 4.8 bytes.
        size_t some = mavo_hal_serial_tx(&usart2, block, sizeof(block), 5);
        EXPECT_GT(some, 0u);
        EXPECT_LT(some, sizeof(block)) << "5 ms at 9600 baud carry about five bytes";
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

// 0x55 is sent lowest bit first, so together with its start bit the line changes at every bit,
// which gives the receiver evenly spaced edges to measure.
TEST(Serial, AutoBaudMeasuresTheSyncFrame) {
    auto r = on_thread([] {
        mavo_hal_serial_init(&usart2, 115200);
        // The module sends its sync frame while the port waits for it.
        sim::schedule_in(2 * sim::kMillisecond, [] {
            static const uint8_t sync = 0x55;
            usart2_line().send(&sync, 1, 57600);
        });
        // The call blocks while it waits, so the frame had to be scheduled beforehand; it arrives
        // after 2 ms, well within the limit of 100. The port starts at 115200 and must end at the
        // sender's 57600.
        EXPECT_TRUE(mavo_hal_serial_set_auto_baud_rate(&usart2, MavoHalSerialAutoBaudMode0x55Frame, 100));
        EXPECT_NEAR(double(mavo_hal_serial_get_baud_rate(&usart2)), 57600.0, 57600 * 0.02);
        // Nothing on the line: the wait times out and still reports success.
        uint32_t start = mavo_get_tick();
        EXPECT_TRUE(mavo_hal_serial_set_auto_baud_rate(&usart2, MavoHalSerialAutoBaudMode0x55Frame, 20));
        // The elapsed ticks show that the call really waited out its 20 ms; its result alone
        // cannot tell a timeout from a measurement.
        EXPECT_GE(mavo_get_tick() - start, 20u);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

// Gathers what the receive callback reports. It is a global because the callback captures nothing
// and is registered with a null context.
MavoHalSerialRxEvent seen_events;

TEST(Serial, ReceiveErrorsAreReportedTogether) {
    auto r = on_thread([] {
        mavo_hal_serial_init(&usart2, 115200);
        mavo_hal_serial_set_callback(
            &usart2, nullptr,
            [](MavoHalSerialHandle* handle, MavoHalSerialRxEvent events, void*) {
                // Events are added up with OR, as they may come spread over several calls. The
                // loop below empties the receiver so that the byte does not stay pending.
                seen_events = MavoHalSerialRxEvent(seen_events | events);
                while(mavo_hal_serial_rx_available(handle)) mavo_hal_serial_rx(handle);
            },
            nullptr);
        mavo_hal_serial_async_rx_start(&usart2, true);
        const uint8_t byte = 0x42;
        // One byte that carries two line errors at once; neither may hide the other or the data
        // event.
        usart2_line().send(&byte, 1, 115200, stm32u5::UartLineErrorFraming | stm32u5::UartLineErrorNoise);
        mavo_delay_ms(1);
        // Comparing the masked value with both bits requires both errors; a plain truth test would
        // pass with one.
        EXPECT_EQ(seen_events & (MavoHalSerialRxEventFrameError | MavoHalSerialRxEventNoiseError),
                  MavoHalSerialRxEventFrameError | MavoHalSerialRxEventNoiseError);
        EXPECT_TRUE(seen_events & MavoHalSerialRxEventData);
        EXPECT_FALSE(seen_events & MavoHalSerialRxEventIdle);
        mavo_hal_serial_async_rx_stop(&usart2);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Serial, MisuseCrashes) {
    // In each body only the last call may crash; those before it are set-up. In order: a second
    // init, a rate one above the maximum, sending on a port that was not initialised, a null
    // handle, a port the driver does not accept, a log rate that is too high, and a second init of
    // the serial control.
    const std::function<void()> cases[] = {
        [] { mavo_hal_serial_init(&usart2, 115200); mavo_hal_serial_init(&usart2, 115200); },
        [] { mavo_hal_serial_init(&usart2, 115200); mavo_hal_serial_set_baud_rate(&usart2, 20000001); },
        [] { mavo_hal_serial_tx(&usart2, reinterpret_cast<const uint8_t*>("x"), 1, 0); },
        [] { mavo_hal_serial_tx(nullptr, reinterpret_cast<const uint8_t*>("x"), 1, 0); },
        [] {
            static MavoHalSerialHandle usart3 = {MavoHalSerialIdUsart3, true};
            mavo_hal_serial_init(&usart3, 115200);
        },
        [] { mavo_hal_serial_control_init(); mavo_hal_serial_control_set_logging_config(MavoHalSerialIdUsart6, 4000001); },
        [] { mavo_hal_serial_control_init(); mavo_hal_serial_control_init(); },
    };
    for(const auto& body : cases) {
        auto r = on_thread([&body] {
            body();
            // Reached only if the misuse was tolerated; a failed check never returns.
            ADD_FAILURE() << "returned";
        });
        EXPECT_TRUE(r.halted());
        EXPECT_EQ(r.crash_message, "mavo_check failed");
    }
}

TEST(SerialControl, LogPortIsDetachedWhileAcquiredAndReattachedOnRelease) {
    // Only what leaves USART6 counts here.
    auto r = on_thread(
        [] {
        mavo_hal_serial_control_init();
        mavo_hal_serial_control_set_logging_config(MavoHalSerialIdUsart6, 230400);
        MAVO_LOG_I("Test", "before");
        MAVO_LOG_I("Test", "%s", "");  // an empty message is an empty chunk for the port
        MavoHalSerialHandle* handle = mavo_hal_serial_control_acquire(MavoHalSerialIdUsart6);
        ASSERT_NE(handle, nullptr);
        // Asking for a port in use is not misuse: the caller gets null and must test for it.
        EXPECT_EQ(mavo_hal_serial_control_acquire(MavoHalSerialIdUsart6), nullptr) << "in use";
        EXPECT_TRUE(mavo_hal_serial_control_is_busy(MavoHalSerialIdUsart6));
        // Dropped rather than kept for later: the text is missing from the log even after the port
        // is released.
        MAVO_LOG_I("Test", "while held");
        mavo_hal_serial_control_release(handle);
        EXPECT_FALSE(mavo_hal_serial_control_is_busy(MavoHalSerialIdUsart6));
        MAVO_LOG_I("Test", "after");
        // Measured after the release, so it shows that reattaching restores the configured log
        // rate.
        EXPECT_NEAR(double(stm32u5::uart_port(uint32_t(uintptr_t(USART6))).baud()), 230400.0, 230400 * 0.02);
        // Gives the last line time to leave before the run ends: at 230400 baud, 5 ms carry about
        // 115 bytes.
        mavo_delay_ms(5);
        },
        true, false);
    EXPECT_FALSE(r.halted()) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "[Test] \033[0mbefore\r\n"));
    EXPECT_TRUE(contains(r.log, "[Test] \033[0m\r\n"));
    EXPECT_FALSE(contains(r.log, "while held"));
    EXPECT_TRUE(contains(r.log, "[Test] \033[0mafter\r\n"));
}

TEST(SerialControl, AcquiredPortIsTheClientsAndReleasingAFreePortCrashes) {
    auto r = on_thread([] {
        mavo_hal_serial_control_init();
        MavoHalSerialHandle* handle = mavo_hal_serial_control_acquire(MavoHalSerialIdUsart2);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->id, MavoHalSerialIdUsart2);
        // Acquire hands over a port that is not initialised; otherwise this call would crash as a
        // second init.
        mavo_hal_serial_init(handle, 115200);
        mavo_hal_serial_control_release(handle);
        EXPECT_FALSE(mavo_hal_serial_is_initialized(handle)) << "release deinitialises";
        // The first release already freed the port, so this one fails the check that ends the run.
        mavo_hal_serial_control_release(handle);
    });
    EXPECT_TRUE(r.halted());
    EXPECT_EQ(r.crash_message, "mavo_check failed");
}

}  // namespace
