/*
 * Keeps a small settings record in backup SRAM and works on it in place through a volatile
 * pointer, with no copy in normal RAM. mavo_hal_nvm_init_early must run before the other
 * accessors, since it turns on the clocks, lifts the write protection and validates the header.
 * The debug flag is applied only there; setting it later changes the stored bit and nothing else
 * until the next start.
 */
#include "targets/main_board/mavo_hal/mavo_hal_nvm.h"

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "platform/cpu/cpu.h"
#include "targets/main_board/mavo_hal/mavo_hal_debug.h"

#define TAG "MavoHalNvm"
#define NVM_WORDS (sizeof(NvmData) / sizeof(uint32_t))

static volatile NvmData* nvm_data(void) {
    return (volatile NvmData*)cpu_bus_pointer(BKPSRAM_BASE);
}

void mavo_hal_nvm_init_early(void) {
    RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
    RCC->AHB1ENR |= RCC_AHB1ENR_BKPSRAMEN;
    // Writes to the backup domain are ignored until DBP is set, so the loop waits to read it back
    // before the record is touched.
    PWR->DBPR |= PWR_DBPR_DBP;
    while(!(PWR->DBPR & PWR_DBPR_DBP)) {
    }

    volatile NvmData* data = nvm_data();
    // Lost contents or another layout version fail this test and clear the whole record. Raise the
    // version when NvmData changes, or old words are read with a new meaning.
    if(data->header.magic != MAVO_HAL_NVM_MAGIC || data->header.version != MAVO_HAL_NVM_VERSION) {
        volatile uint32_t* words = (volatile uint32_t*)data;
        for(size_t i = 0; i < NVM_WORDS; i++) words[i] = 0;
        data->header.magic = MAVO_HAL_NVM_MAGIC;
        data->header.version = MAVO_HAL_NVM_VERSION;
        data->flags = 0;
        data->boot_mode = MavoHalNvmBootModeNormal;
    }

    if(mavo_hal_nvm_is_flag_set(MavoHalNvmFlagDebug)) {
        mavo_hal_debug_enable();
        mavo_log_set_level(MavoLogLevelDebug);
    } else {
        mavo_hal_debug_disable();
        mavo_log_set_level(MavoLogLevelDefault);
    }
}

void mavo_hal_nvm_init(void) {
    MAVO_LOG_I(TAG, "Init OK");
}

bool mavo_hal_nvm_is_flag_set(MavoHalNvmFlag flag) {
    mavo_check(flag < MavoHalNvmFlagCount);
    // Flag numbers are bit positions: flag 2 has the mask 4.
    return (nvm_data()->flags & (1u << flag)) != 0;
}

void mavo_hal_nvm_set_flag(MavoHalNvmFlag flag) {
    mavo_check(flag < MavoHalNvmFlagCount);
    nvm_data()->flags = nvm_data()->flags | (1u << flag);
}

void mavo_hal_nvm_reset_flag(MavoHalNvmFlag flag) {
    mavo_check(flag < MavoHalNvmFlagCount);
    nvm_data()->flags = nvm_data()->flags & ~(1u << flag);
}

MavoHalNvmBootMode mavo_hal_nvm_get_boot_mode(void) {
    return (MavoHalNvmBootMode)nvm_data()->boot_mode;
}

void mavo_hal_nvm_set_boot_mode(MavoHalNvmBootMode mode) {
    nvm_data()->boot_mode = mode;
}

void mavo_hal_nvm_set_fault_data(uint32_t value) {
    nvm_data()->fault_data = value;
}

void mavo_hal_nvm_store_switch_pos(uint32_t value) {
    nvm_data()->switch_pos = value;
}

uint32_t mavo_hal_nvm_get_switch_pos(void) {
    return nvm_data()->switch_pos;
}
