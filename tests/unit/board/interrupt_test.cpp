// Interrupt routing and the fault reports.

#include <gtest/gtest.h>

#include "board_device.h"
#include "platform/chip/irq.h"
#include "platform/cpu/cpu.h"
#include "platform/sim/core.h"
#include "platform/stm32u5/cortex_model.h"

namespace {

using board_device::before_kernel;
using board_device::contains;
using board_device::on_thread;

// The simulator counts exceptions, not interrupt lines, so the line number has to be converted
// first.
constexpr uint32_t kUsart2Exception = CHIP_IRQ_EXCEPTION(USART2_IRQn);

int calls;

// Adds the int behind the context, which therefore must not be null when the routine runs. Tests
// that pass nullptr only attach it and do not raise the line.
void count_call(void* context) {
    calls += *static_cast<int*>(context);
}

TEST(Interrupt, AttachedRoutineRunsWithItsContext) {
    auto r = before_kernel([] {
        // With a weight of 3, a count of 3 shows in one number that the routine ran once and was
        // given the right context.
        static int weight = 3;
        calls = 0;
        mavo_hal_interrupt_set_isr(MavoHalInterruptIdUsart2, count_call, &weight);
        cpu_irq_enable();
        sim::set_pending(kUsart2Exception);
        // The pended interrupt is taken by the time the barrier returns, so the count can be read
        // after it.
        cpu_barrier();
        EXPECT_EQ(calls, 3);
        // A null routine detaches and also disables the line. Attaching over an existing routine
        // crashes, so this has to come before the next attach.
        mavo_hal_interrupt_set_isr(MavoHalInterruptIdUsart2, nullptr, nullptr);
        EXPECT_FALSE(sim::enabled(kUsart2Exception));
        mavo_hal_interrupt_set_isr(MavoHalInterruptIdUsart2, count_call, &weight);
        EXPECT_TRUE(sim::enabled(kUsart2Exception));
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

// The same call picks its default by the kernel's state: 4 before the kernel runs and 10 on a
// thread. On this core a lower number is more urgent.
TEST(Interrupt, PriorityIsKamiSamaBeforeTheKernelAndNormalAfter) {
    auto r = before_kernel([] {
        mavo_hal_interrupt_set_isr(MavoHalInterruptIdUsart2, count_call, nullptr);
        EXPECT_EQ(sim::priority(kUsart2Exception), CPU_PRIORITY_FIELD(4));
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    r = on_thread(
        [] {
            mavo_hal_interrupt_set_isr(MavoHalInterruptIdUsart2, count_call, nullptr);
            EXPECT_EQ(sim::priority(kUsart2Exception), CPU_PRIORITY_FIELD(10));
            // Frees the slot, since a second attach to an occupied one crashes; then an explicit
            // priority replaces the default.
            mavo_hal_interrupt_set_isr(MavoHalInterruptIdUsart2, nullptr, nullptr);
            mavo_hal_interrupt_set_isr_ex(MavoHalInterruptIdUsart2, MavoHalInterruptPriorityLowest, count_call, nullptr);
            EXPECT_EQ(sim::priority(kUsart2Exception), CPU_PRIORITY_FIELD(13));
        },
        false);
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Interrupt, MisuseCrashes) {
    // The refused calls are a second routine on an occupied id, an id past the end, a priority
    // value outside the accepted ones and the GPU2D id.
    const std::function<void()> cases[] = {
        [] {
            mavo_hal_interrupt_set_isr(MavoHalInterruptIdUsart2, count_call, nullptr);
            mavo_hal_interrupt_set_isr(MavoHalInterruptIdUsart2, count_call, nullptr);
        },
        [] { mavo_hal_interrupt_set_isr(MavoHalInterruptIdMax, count_call, nullptr); },
        [] { mavo_hal_interrupt_set_isr_ex(MavoHalInterruptIdUsart2, MavoHalInterruptPriority(4), count_call, nullptr); },
        [] { mavo_hal_interrupt_set_isr(MavoHalInterruptIdGPU2D, count_call, nullptr); },
        // A line firing with nothing attached.
        [] {
            cpu_irq_enable();
            // Attaching normally enables the line; here it is done by hand so that the interrupt
            // arrives with no routine in place.
            sim::set_enabled(kUsart2Exception, true);
            sim::set_pending(kUsart2Exception);
            cpu_barrier();
        },
    };
    for(const auto& body : cases) {
        auto r = before_kernel([&body] {
            body();
            ADD_FAILURE() << "returned";
        });
        EXPECT_TRUE(r.halted());
        EXPECT_EQ(r.crash_message, "mavo_check failed");
    }
}

TEST(Interrupt, InitSetsPrioritiesAndEnablesFaults) {
    auto r = before_kernel([] {
        mavo_hal_interrupt_init();
        // Priority 0 is the most urgent, so the tamper interrupt comes before the others checked
        // here. PendSV sits at 15, the least urgent, so that a thread switch waits until other
        // handlers are done.
        EXPECT_EQ(sim::priority(CHIP_IRQ_EXCEPTION(TAMP_IRQn)), 0);
        EXPECT_TRUE(sim::enabled(CHIP_IRQ_EXCEPTION(TAMP_IRQn)));
        EXPECT_EQ(sim::priority(CPU_EXCEPTION_PENDSV), CPU_PRIORITY_FIELD(15));
        EXPECT_EQ(sim::priority(CHIP_IRQ_EXCEPTION(FPU_IRQn)), CPU_PRIORITY_FIELD(15));
        // The low six bits enable the single floating-point exception sources; zero keeps them all
        // from raising the interrupt.
        EXPECT_EQ(SYSCFG->FPUIMR & 0x3Fu, 0u);
        // Unless these three are enabled, the core escalates such faults to a HardFault and the
        // separate reports below would not appear.
        EXPECT_EQ(SCB->SHCSR & (SCB_SHCSR_USGFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_MEMFAULTENA),
                  SCB_SHCSR_USGFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_MEMFAULTENA);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

// Fault exceptions raised with the status a real fault would leave.
TEST(Interrupt, FaultReports) {
    struct Case {
        uint32_t exception;
        uint32_t cfsr;
        uint32_t mmfar;
        uint32_t bfar;
        const char* report;
        const char* message;
    };
    // The address line depends on the valid bit and not on the register's value: the bus fault
    // with BFARVALID reports address 0, while the imprecise one leaves it out. A small address
    // such as 0x10 still counts as a NULL dereference, and 0x20070000 brings the stack overflow
    // hint. When several status bits are set, the reasons come in the report's own order.
    const Case cases[] = {
        {CPU_EXCEPTION_MEMMANAGE, SCB_CFSR_DACCVIOL | SCB_CFSR_MMARVALID, 0x10, 0,
         "\r\n\x1b[0;31mMem fault:\r\n - data access violation\r\n -- at 0x00000010\r\n -- NULL pointer "
         "dereference\x1b[0m\r\n",
         "MemManage"},
        {CPU_EXCEPTION_MEMMANAGE, SCB_CFSR_MSTKERR | SCB_CFSR_DACCVIOL | SCB_CFSR_MMARVALID, 0x20070000, 0,
         "\r\n\x1b[0;31mMem fault:\r\n - stacking for exception entry\r\n - data access violation\r\n -- at "
         "0x20070000\r\n -- MPU fault, possibly stack overflow\x1b[0m\r\n",
         "MemManage"},
        {CPU_EXCEPTION_MEMMANAGE, SCB_CFSR_IACCVIOL, 0, 0,
         "\r\n\x1b[0;31mMem fault:\r\n - instruction access violation\r\n\x1b[0m\r\n", "MemManage"},
        {CPU_EXCEPTION_BUSFAULT, SCB_CFSR_PRECISERR | SCB_CFSR_BFARVALID, 0, 0,
         "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0x00000000\r\n -- NULL pointer "
         "dereference\x1b[0m\r\n",
         "BusFault"},
        {CPU_EXCEPTION_BUSFAULT, SCB_CFSR_IMPRECISERR | SCB_CFSR_STKERR, 0, 0,
         "\r\n\x1b[0;31mBus fault:\r\n - stacking for exception entry\r\n - imprecise data access\r\n\x1b[0m\r\n",
         "BusFault"},
        {CPU_EXCEPTION_USAGEFAULT, SCB_CFSR_DIVBYZERO | SCB_CFSR_UNDEFINSTR, 0, 0,
         "\r\n\x1b[0;31mUsage fault\r\n - division by zero\r\n - undefined instruction\r\n\x1b[0m", "UsageFault"},
    };
    for(const Case& c : cases) {
        auto r = before_kernel([&c] {
            mavo_hal_interrupt_init();
            // The handler builds its report from these registers, so they have to be filled before
            // the exception is pended.
            stm32u5::cortex_set_fault_status(c.cfsr, 0, c.mmfar, c.bfar);
            cpu_irq_enable();
            sim::set_pending(c.exception);
            cpu_barrier();
            ADD_FAILURE() << "the fault returned";
        });
        EXPECT_TRUE(r.halted()) << c.message;
        EXPECT_EQ(r.crash_message, c.message);
        EXPECT_TRUE(contains(r.log, c.report)) << c.message << "\n" << r.log;
        // The report must be followed directly by the crash line; "\033" is the same escape
        // character as "\x1b" in the table.
        EXPECT_TRUE(contains(r.log, std::string(c.report) + "\r\n\033[0;31m[CRASH]")) << "report precedes the crash";
    }
}

TEST(Interrupt, HardAndFpuFaultsCrashWithTheirNames) {
    // HardFault is a core exception with its own number, while the FPU fault arrives on an
    // ordinary interrupt line and needs converting.
    const std::pair<uint32_t, const char*> cases[] = {
        {CPU_EXCEPTION_HARDFAULT, "HardFault"},
        {CHIP_IRQ_EXCEPTION(FPU_IRQn), "FpuFault"},
    };
    for(const auto& [number, message] : cases) {
        // A plain copy, because a lambda cannot capture a structured binding before C++20.
        uint32_t exception = number;
        auto r = before_kernel([exception] {
            mavo_hal_interrupt_init();
            cpu_irq_enable();
            // Pending the exception directly bypasses the FPU source enables that the init call
            // has just cleared.
            sim::set_pending(exception);
            cpu_barrier();
        });
        EXPECT_TRUE(r.halted());
        EXPECT_EQ(r.crash_message, message);
    }
}

}  // namespace
