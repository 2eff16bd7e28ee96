#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"

#include "lib/mavo/core/check.h"

// Until the cycle counter's register block is in place no busy-wait can measure time.
void mavo_hal_cortex_delay_us(uint32_t microseconds) {
    if(microseconds) mavo_crash("cycle counter missing");
}
