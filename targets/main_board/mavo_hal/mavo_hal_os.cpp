#include "lib/mavo/core/log.h"
#include "platform/cpu/cpu.h"
#include "platform/kernel/rtos.h"
#include "targets/main_board/mavo_hal/mavo_hal_os.h"
#include "targets/main_board/mavo_hal/mavo_hal_power.h"

void mavo_hal_os_init(void) {
    MAVO_LOG_I("MavoHalOs", "Init OK");
}

// The tick runs from early start-up on, long before the kernel can take it.
void SysTick_Handler(void) {
    if(rtos_scheduler_state() != RtosSchedulerNotStarted) rtos_tick_handler();
}

// A thread that holds the device awake wants the idle task to wait right here rather than in
// the kernel's low-power wait; otherwise the tickless wait takes over.
void rtos_hook_idle(void) {
    if(!mavo_hal_power_sleep_available()) cpu_wait_for_interrupt();
}
