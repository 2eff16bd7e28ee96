#pragma once

// Retained settings in the backup SRAM: they survive resets while the backup domain is powered.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAVO_HAL_NVM_MAGIC 0xB00B0005u
#define MAVO_HAL_NVM_VERSION 1u

typedef enum {
    MavoHalNvmFlagDebug = 0,
    MavoHalNvmFlagDetailedFilename = 1,
    MavoHalNvmFlagStorageFormatInternal = 2,
    MavoHalNvmFlagCount = 3,
} MavoHalNvmFlag;

typedef enum {
    MavoHalNvmBootModeNormal = 0,
    MavoHalNvmBootModeUpdate = 1,
} MavoHalNvmBootMode;

typedef struct {
    struct {
        uint32_t magic;
        uint32_t version;
    } header;
    uint32_t flags;
    uint32_t boot_mode;
    uint32_t fault_data;
    uint32_t switch_pos;
} NvmData;

// Opens the backup domain, resets the area when its header is wrong and sets the log level and
// the debug connection from the debug flag.
void mavo_hal_nvm_init_early(void);
void mavo_hal_nvm_init(void);

bool mavo_hal_nvm_is_flag_set(MavoHalNvmFlag flag);
void mavo_hal_nvm_set_flag(MavoHalNvmFlag flag);
void mavo_hal_nvm_reset_flag(MavoHalNvmFlag flag);
MavoHalNvmBootMode mavo_hal_nvm_get_boot_mode(void);
void mavo_hal_nvm_set_boot_mode(MavoHalNvmBootMode mode);
void mavo_hal_nvm_set_fault_data(uint32_t value);
void mavo_hal_nvm_store_switch_pos(uint32_t value);
uint32_t mavo_hal_nvm_get_switch_pos(void);

#ifdef __cplusplus
}
#endif
