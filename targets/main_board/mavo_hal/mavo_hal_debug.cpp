/*
 * Changes both low-power debug bits in one read-modify-write, leaving the register's other bits as
 * they were.
 */
#include "targets/main_board/mavo_hal/mavo_hal_debug.h"

#include "targets/main_board/mavo_hal/mavo_hal_chip.h"

void mavo_hal_debug_enable(void) {
    DBGMCU->CR |= DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY;
}

void mavo_hal_debug_disable(void) {
    DBGMCU->CR &= ~(uint32_t)(DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
}
