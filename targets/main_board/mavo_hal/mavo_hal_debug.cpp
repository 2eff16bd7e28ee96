#include "targets/main_board/mavo_hal/mavo_hal_debug.h"

static bool debug_in_low_power;

void mavo_hal_debug_enable(void) {
    debug_in_low_power = true;
}

void mavo_hal_debug_disable(void) {
    debug_in_low_power = false;
}
