#include "lib/mavo/core/kernel.h"

#include "lib/mavo/core/check.h"
#include "platform/kernel/rtos.h"
#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"

namespace {

constexpr uint32_t kMicrosecondsPerMillisecond = 1000;
// Above this a sleep of ms + 1 ticks would wrap.
constexpr uint32_t kLongestRoundedDelay = 0xFFFFFFFDU;

}  // namespace

uint32_t mavo_get_tick(void) {
    return mavo_kernel_is_irq_or_masked() ? rtos_tick_count_from_isr() : rtos_tick_count();
}

uint32_t mavo_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds;
}

void mavo_delay_tick(uint32_t ticks) {
    mavo_check(!mavo_kernel_is_irq_or_masked());
    mavo_check(rtos_task_current() != rtos_task_idle_handle());
    if(ticks == 0) {
        rtos_task_yield();
    } else {
        rtos_task_delay(ticks);
    }
}

void mavo_delay_ms(uint32_t milliseconds) {
    if(!mavo_kernel_is_irq_or_masked() && mavo_kernel_is_running()) {
        // One tick more, so that at least the full time passes whatever the tick's phase.
        if(milliseconds > 0 && milliseconds <= kLongestRoundedDelay) milliseconds++;
        mavo_delay_tick(mavo_ms_to_ticks(milliseconds));
    } else {
        for(uint32_t i = 0; i < milliseconds; i++) mavo_delay_us(kMicrosecondsPerMillisecond);
    }
}

void mavo_delay_us(uint32_t microseconds) {
    mavo_hal_cortex_delay_us(microseconds);
}
