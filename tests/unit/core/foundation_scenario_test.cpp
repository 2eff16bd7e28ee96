// The runtime as a service would use it: threads of two priorities, an interrupt from a device
// model waking a thread through a stream buffer, and a failed check halting the device.

#include <gtest/gtest.h>

#include <string>

#include "lib/mavo/core/core.h"
#include "lib/mavo/core/stream_buffer.h"
#include "platform/cpu/cpu.h"
#include "platform/sim/core.h"
#include "platform/sim/twin.h"

namespace {

// An exception number, with the interrupt's index added to the first external one. The same value
// goes to each sim call that configures or raises the interrupt.
constexpr uint32_t kModelIrq = CPU_EXCEPTION_IRQ0 + 9;

// Has to run before the threads write, as text logged without a handler does not reach result.log.
void capture_log() {
    mavo_log_add_handler(MavoLogHandler{twin::capture_handler, nullptr});
}

// Sets the priority before starting, so the thread already competes at that level when it is first
// scheduled.
MavoThread* start(const char* name, MavoThreadPriority priority, MavoThreadCallback body) {
    MavoThread* thread = mavo_thread_alloc_ex(name, 8192, body, nullptr);
    mavo_thread_set_priority(thread, priority);
    mavo_thread_start(thread);
    return thread;
}

// Log lines without their colour codes: "<tick> [<letter>][<tag>] <message>".
std::string plain(const std::string& log) {
    std::string out;
    for(size_t i = 0; i < log.size(); i++) {
        // Skips from the escape character to the closing 'm', which the outer loop's increment
        // then steps over. An unfinished sequence simply runs to the end of the text.
        if(log[i] == '\033') {
            while(i < log.size() && log[i] != 'm') i++;
            continue;
        }
        // Dropping carriage returns lets the expected text end its lines with a plain \n.
        if(log[i] != '\r') out += log[i];
    }
    return out;
}

// Low is started first, yet High logs first at tick 0 because of its priority. After that the
// delays decide: Low wakes at 4 and 8, High at 5 and 10, so no later tick is shared.
TEST(FoundationScenario, ThreadsOfTwoPrioritiesInterleave) {
    auto result = twin::run([] {
        mavo_init();
        capture_log();
        start("Low", MavoThreadPriorityNormal, [](void*) -> int32_t {
            for(int i = 0; i < 3; i++) {
                mavo_log_print_format(MavoLogLevelInfo, "Low", "step %d", i);
                mavo_delay_tick(4);
            }
            return 0;
        });
        start("High", MavoThreadPriorityHigh, [](void*) -> int32_t {
            for(int i = 0; i < 3; i++) {
                mavo_log_print_format(MavoLogLevelInfo, "High", "step %d", i);
                mavo_delay_tick(5);
            }
            return 0;
        });
        mavo_run();
    });
    // Once both bodies have returned there is nothing left to wait for, and the run ends as idle
    // instead of halted.
    EXPECT_EQ(sim::Stop::Idle, result.stop);
    EXPECT_EQ("0 [I][High] step 0\n"
              "0 [I][Low] step 0\n"
              "4 [I][Low] step 1\n"
              "5 [I][High] step 1\n"
              "8 [I][Low] step 2\n"
              "10 [I][High] step 2\n",
              plain(result.log));
}

// Shared by the interrupt handler and the reader thread, whose lambdas capture nothing. It is
// assigned before the handler is installed and before the reader starts.
MavoStreamBuffer* uart_bytes;

TEST(FoundationScenario, AnInterruptFromAModelWakesAThreadThroughAStreamBuffer) {
    auto result = twin::run([] {
        mavo_init();
        capture_log();
        // The trigger level of 5 equals the length of the message, so the reader wakes with all of
        // "hello" at once.
        uart_bytes = mavo_stream_buffer_alloc(64, 5);
        sim::set_handler(kModelIrq, [] {
            EXPECT_TRUE(mavo_kernel_is_irq_or_masked());
            // The timeout is 0 because an interrupt handler cannot block to wait for room.
            mavo_stream_buffer_send(uart_bytes, "hello", 5, 0);
        });
        sim::set_priority(kModelIrq, uint8_t(CPU_PRIORITY_FIELD(10)));
        // Enabled last, after the handler and the priority are in place.
        sim::set_enabled(kModelIrq, true);
        // The model: five bytes arrive 1.5 s after power-on.
        sim::schedule_at(1500 * sim::kMillisecond, [] { sim::set_pending(kModelIrq); });
        start("Reader", MavoThreadPriorityNormal, [](void*) -> int32_t {
            char text[8] = {};
            // Reads at most 7 bytes, so the last zero of the cleared array remains as the
            // terminator that %s needs.
            size_t got = mavo_stream_buffer_receive(uart_bytes, text, sizeof(text) - 1, MavoWaitForever);
            mavo_log_print_format(MavoLogLevelInfo, "Reader", "%zu bytes: %s", got, text);
            return 0;
        });
        mavo_run();
    });
    // The tick stamp of 1500 matches the model's 1.5 s: the reader slept until the interrupt
    // rather than polling.
    EXPECT_EQ("1500 [I][Reader] 5 bytes: hello\n", plain(result.log));
}

TEST(FoundationScenario, AFailedCheckHaltsTheDeviceWithACrashReport) {
    auto result = twin::run([] {
        mavo_init();
        capture_log();
        start("Gui", MavoThreadPriorityNormal, [](void*) -> int32_t {
            // Moves the failure away from power-on, so the elapsed time of 7 ms can be checked
            // exactly.
            mavo_delay_tick(7);
            mavo_check(1 + 1 == 3);
            ADD_FAILURE() << "a failed check returned";
            return 0;
        });
        // Loops forever, so the run could not end as idle; it stops because the failed check halts
        // the whole device, not just Gui.
        start("Bystander", MavoThreadPriorityLow, [](void*) -> int32_t {
            for(;;) mavo_delay_tick(1);
        });
        mavo_run();
    });
    EXPECT_TRUE(result.halted());
    EXPECT_EQ("mavo_check failed", result.crash_message);
    EXPECT_EQ(7 * sim::kMillisecond, result.elapsed);
    std::string log = result.log;
    // Position 0 means that the report is the first thing logged, and it names the thread that
    // failed.
    EXPECT_EQ(0u, log.find("\r\n\033[0;31m[CRASH][Gui] mavo_check failed\r\n\tr0 : "));
    // Checks that these pieces are present but not their order or the register values. The heap
    // total is the same figure that the heap tests expect.
    for(const char* line : {"\r\n\tr11 : ", "\r\n\tlr : ", "\r\n\tstack watermark: ", "\r\n\t     heap total: 2128904",
                            "\r\n\t      heap free: ", "\r\n\t heap watermark: ",
                            "\r\nSystem halted. Connect debugger for more info\r\n\033[0m\r\n"}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    }
}

}  // namespace
