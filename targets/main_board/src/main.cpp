/*
 * Boots in two stages: main sets up the kernel and early hardware, then the Init thread brings up
 * the rest, starts logging on USART6 and ends in the background work.
 */
#include "lib/mavo/background.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/mavo.h"
#include "lib/mavo/core/thread.h"
#include "lib/mavo/korvane.h"
#include "targets/main_board/mavo_hal/mavo_hal.h"

#define INIT_STACK_SIZE 4096u
#define LOG_BAUD_RATE 230400u

static int32_t init_task(void* context) {
    (void)context;
    mavo_hal_init();
    mavo_hal_serial_control_set_logging_config(MavoHalSerialIdUsart6, LOG_BAUD_RATE);
    korvane_init();
    mavo_background();
    return 0;
}

int main(void) {
    mavo_init();
    mavo_hal_init_early();
    MavoThread* thread = mavo_thread_alloc_ex("Init", INIT_STACK_SIZE, init_task, NULL);
    mavo_thread_set_priority(thread, MavoThreadPriorityInit);
    mavo_thread_start(thread);
    mavo_run();
    // Reached only if mavo_run returns.
    mavo_crash("Kernel is Dead");
}
