/*
 * Brings up the core services in a fixed order and then hands over to the scheduler; both entry
 * points check that interrupts are usable and the scheduler has not started.
 */
#include "lib/mavo/core/mavo.h"

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "lib/mavo/core/record.h"
#include "lib/mavo/core/thread.h"
#include "platform/kernel/rtos.h"

static void mavo_check_startup_context(void) {
    mavo_check(!mavo_kernel_is_irq_or_masked());
    mavo_check(rtos_scheduler_state() == RtosSchedulerNotStarted);
}

void mavo_init(void) {
    mavo_check_startup_context();
    mavo_thread_init();
    mavo_log_init();
    mavo_record_init();
}

void mavo_run(void) {
    mavo_check_startup_context();
    rtos_scheduler_start();
}
