// The crash report's text and order, its context names and messages, the C library and kernel
// hooks that end in it, and the critical sections.

#include <gtest/gtest.h>

#include <regex>

#include "lib/mavo/core/check.h"
#include "platform/kernel/rtos.h"
#include "tests/unit/core/runtime_device.h"

// Declared here by hand with C linkage, so the signatures have to be kept equal to the
// definitions.
extern "C" [[noreturn]] void firmware_abort(void);
extern "C" [[noreturn]] void firmware_assert_fail(const char* assertion, const char* file, unsigned int line,
                                                  const char* function);

using runtime_device::contains;
using runtime_device::on_thread;

namespace {

// The fixed end of every report. It is searched for literally in one test and turned into a
// pattern in another, where its square brackets must be escaped.
const char* const kReportTail =
    "No additional crash handler defined.\r\n"
    "\r\nSystem halted. Connect debugger for more info\r\n"
    "\033[0m\r\n";

// Matches r0 to r11 and then lr, in that order and with nothing in between; the values are free
// because they differ from run to run.
std::string registers_pattern() {
    std::string pattern;
    for(int i = 0; i < 12; i++) pattern += "\r\n\tr" + std::to_string(i) + " : [0-9a-f]+";
    return pattern + "\r\n\tlr : [0-9a-f]+";
}

TEST(Crash, ReportInAThreadListsContextMessageRegistersStackAndHeapInOrder) {
    // The thread's name, "Gui", is what the report shows as its context.
    auto r = on_thread([] { mavo_check(false); }, "Gui");
    ASSERT_TRUE(r.halted());
    EXPECT_EQ(r.crash_message, "mavo_check failed");
    // The pattern is one unbroken sequence, so a missing, extra or reordered line fails it. The
    // brackets of the colour codes are escaped, since they would otherwise open a character class,
    // and the final $ requires the report to be the last thing in the log.
    std::regex report("\r\n\033\\[0;31m\\[CRASH\\]\\[Gui\\] mavo_check failed" + registers_pattern() +
                      "\r\n\tstack watermark: [0-9]+"
                      "\r\n\t     heap total: 2128904"
                      "\r\n\t      heap free: [0-9]+"
                      "\r\n\t heap watermark: [0-9]+"
                      "\r\n\n" +
                      std::regex_replace(kReportTail, std::regex("[\\[\\]]"), "\\$&") + "$");
    EXPECT_TRUE(std::regex_search(r.log, report)) << r.log;
}

// Stands for firmware code that fails a check: not inlined, so its code has its own addresses.
[[gnu::noinline]] void failing_code(bool fail) {
    // Without this the compiler could specialise the function for the constant argument and move
    // or drop the check.
    asm volatile("" : "+r"(fail));  // the compiler cannot know the outcome
    mavo_check(!fail);
    asm volatile("");  // keeps the call from being the function's last instruction
}

// The report's lr is the return address into the code that failed, not into the crash routine.
TEST(Crash, LinkRegisterPointsIntoTheFailingCode) {
    auto r = on_thread([] { failing_code(true); });
    ASSERT_TRUE(r.halted());
    std::smatch lr;
    ASSERT_TRUE(std::regex_search(r.log, lr, std::regex("\r\n\tlr : ([0-9a-f]+)"))) << r.log;
    uintptr_t address = std::stoul(lr[1].str(), nullptr, 16);
    uintptr_t function = reinterpret_cast<uintptr_t>(&failing_code);
    // Strictly greater, because a return address lies behind the call and so never at the
    // function's first byte. The 256 bytes below are a generous bound for such a short body.
    EXPECT_GT(address, function);
    EXPECT_LT(address, function + 256) << std::hex << "lr " << address << ", failing code at " << function;
}

TEST(Crash, ContextIsMainBeforeTheSchedulerAndTheHandlerNameInAnInterrupt) {
    // mavo_run() is not called, so no thread exists: the context reads "main" and there is no
    // thread stack to report on.
    auto before_scheduler = twin::run([] {
        mavo_init();
        runtime_device::capture_log();
        mavo_crash("early");
    });
    ASSERT_TRUE(before_scheduler.halted());
    EXPECT_TRUE(contains(before_scheduler.log, "[CRASH][main] early\r\n"));
    EXPECT_FALSE(contains(before_scheduler.log, "stack watermark"));

    // in_isr runs the body in the PVD_PVM handler, whose name replaces that of the interrupted
    // thread. The stack line goes, but the heap lines stay.
    auto in_interrupt = on_thread([] { runtime_device::in_isr([] { mavo_crash("late"); }); });
    ASSERT_TRUE(in_interrupt.halted());
    EXPECT_TRUE(contains(in_interrupt.log, "[CRASH][ISR PVD_PVM] late\r\n")) << in_interrupt.log;
    EXPECT_FALSE(contains(in_interrupt.log, "stack watermark"));
    EXPECT_TRUE(contains(in_interrupt.log, "\r\n\t     heap total: 2128904"));
}

TEST(Crash, InterruptWithoutANameIsReportedByItsNumber) {
    auto r = on_thread([] {
        // Interrupt 100 lies after the 16 system exceptions, hence the 116 in the report. Having
        // no name, it appears as that number.
        static const uint32_t unnamed = CPU_EXCEPTION_IRQ0 + 100;
        sim::set_handler(unnamed, [] { mavo_crash(); });
        sim::set_priority(unnamed, CPU_PRIORITY_FIELD(6));
        sim::set_enabled(unnamed, true);
        sim::set_pending(unnamed);
        // The pending interrupt is taken here at the latest, and its crash ends the run.
        cpu_barrier();
    });
    ASSERT_TRUE(r.halted());
    EXPECT_TRUE(contains(r.log, "[CRASH][ISR 116] Fatal Error\r\n")) << r.log;
}

TEST(Crash, MessagesOfChecksAssertionsAndHooks) {
    struct Case {
        void (*body)();
        const char* message;
    };
    // Without a message of its own a check, an assertion or a crash uses its default text. For a
    // failed C assertion only the expression is reported, not the file, line or function.
    static const Case cases[] = {
        {[] { mavo_check(false); }, "mavo_check failed"},
        {[] { mavo_check(1 + 1 == 3, "Named check"); }, "Named check"},
        {[] { mavo_assert(false); }, "mavo_assert failed"},
        {[] { mavo_assert(false, "Named assertion"); }, "Named assertion"},
        {[] { mavo_crash(); }, "Fatal Error"},
        {[] { mavo_crash("Service threads MUST NOT return"); }, "Service threads MUST NOT return"},
        {[] { firmware_abort(); }, "AbortHandler"},
        {[] { firmware_assert_fail("index < size", "file.c", 1, "function"); }, "index < size"},
        {[] { rtos_hook_assert_failed("queue.cpp", 1); }, "FreeRTOS Assert"},
    };
    for(const Case& c : cases) {
        auto r = on_thread([&c] { c.body(); });
        EXPECT_TRUE(r.halted()) << c.message;
        EXPECT_EQ(r.crash_message, c.message);
        // The registers must follow directly after the message, which shows that nothing was cut
        // off or added to it.
        EXPECT_TRUE(contains(r.log, std::string("[CRASH][Test] ") + c.message + "\r\n\tr0")) << c.message;
        EXPECT_TRUE(contains(r.log, kReportTail)) << c.message;
    }
}

TEST(Crash, ReportIsDroppedWhileAThreadHoldsTheLogLockAndTheDeviceStillHalts) {
    auto r = twin::run([] {
        mavo_init();
        runtime_device::capture_log();
        // Handlers are called with the log lock held. A crash inside one cannot take the lock to
        // print its report, so the report is given up and the halt still happens, where waiting
        // for the lock would hang.
        mavo_log_add_handler(MavoLogHandler{
            [](const uint8_t* data, size_t size, void*) {
                // Compares the whole chunk, so the crash comes only with the message text itself
                // and not with the tag or colour codes around it.
                if(std::string(reinterpret_cast<const char*>(data), size) == "boom") mavo_crash("in handler");
            },
            nullptr});
        // Static because start_thread gets only its address and the thread runs later, once
        // mavo_run() starts the scheduler.
        static std::function<void()> body = [] { MAVO_LOG_E("Tag", "boom"); };
        runtime_device::start_thread("Test", &body);
        mavo_run();
    });
    ASSERT_TRUE(r.halted());
    EXPECT_EQ(r.crash_message, "in handler");
    EXPECT_FALSE(contains(r.log, "[CRASH]"));
}

TEST(Crash, KernelStateQueriesByContext) {
    auto r = twin::run([] {
        EXPECT_FALSE(mavo_kernel_is_running());
        EXPECT_FALSE(mavo_kernel_is_irq_or_masked());
        cpu_irq_disable();
        // Before the kernel starts, masked interrupts do not count. The same mask inside a thread,
        // checked below, does.
        EXPECT_FALSE(mavo_kernel_is_irq_or_masked()) << "start-up code is never 'masked'";
        cpu_irq_enable();
        mavo_init();
        static std::function<void()> body = [] {
            EXPECT_TRUE(mavo_kernel_is_running());
            EXPECT_FALSE(mavo_kernel_is_irq_or_masked());
            cpu_irq_disable();
            EXPECT_TRUE(mavo_kernel_is_irq_or_masked());
            cpu_irq_enable();
            runtime_device::in_isr([] { EXPECT_TRUE(mavo_kernel_is_irq_or_masked()); });
        };
        runtime_device::start_thread("Test", &body);
        mavo_run();
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

// Before the kernel runs a section masks everything through PRIMASK. Afterwards, in threads and
// interrupts alike, it raises BASEPRI and leaves PRIMASK clear. Each exit needs the record its own
// enter returned, as that tells it which way to go back.
TEST(CriticalSection, EachContextMasksAndRestoresItsOwnWay) {
    auto r = twin::run([] {
        __MavoCriticalInfo early = __mavo_critical_enter();
        EXPECT_FALSE(early.from_isr);
        EXPECT_FALSE(early.kernel_running);
        EXPECT_EQ(cpu_get_primask(), 1u);
        __mavo_critical_exit(early);
        EXPECT_EQ(cpu_get_primask(), 0u);

        mavo_init();
        static std::function<void()> body = [] {
            __MavoCriticalInfo outer = __mavo_critical_enter();
            EXPECT_TRUE(outer.kernel_running);
            EXPECT_FALSE(outer.from_isr);
            EXPECT_NE(cpu_get_basepri(), 0u);
            // Leaving the inner section must keep the mask that the outer one set; clearing it
            // would expose the rest of the outer section.
            __MavoCriticalInfo inner = __mavo_critical_enter();
            __mavo_critical_exit(inner);
            EXPECT_NE(cpu_get_basepri(), 0u) << "sections nest";
            __mavo_critical_exit(outer);
            EXPECT_EQ(cpu_get_basepri(), 0u);
            EXPECT_EQ(cpu_get_primask(), 0u);

            // The outer section is closed by now, so BASEPRI starts at 0 in the handler, and the
            // checks there see only that section's own effect.
            runtime_device::in_isr([] {
                __MavoCriticalInfo info = __mavo_critical_enter();
                EXPECT_TRUE(info.from_isr);
                EXPECT_NE(cpu_get_basepri(), 0u);
                __mavo_critical_exit(info);
                EXPECT_EQ(cpu_get_basepri(), 0u);
            });
        };
        runtime_device::start_thread("Test", &body);
        mavo_run();
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

}  // namespace
