#pragma once

// The SD/MMC host on SDMMC1: identifies the card (MMC first, then SD), brings it to a 4-bit bus
// at its best speed and moves 512-byte blocks by the host's internal DMA with interrupt
// completion. One caller at a time.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    MavoHalSdVersion1 = 0,
    MavoHalSdVersion2 = 1,
} MavoHalSdVersion;

typedef enum {
    MavoHalSdTypeSC = 0,
    MavoHalSdTypeHCXC = 1,
    MavoHalSdTypeMMCLowCapacity = 2,
    MavoHalSdTypeMMCHighCapacity = 3,
} MavoHalSdType;

typedef enum {
    MavoHalSdSpeedNormal = 0,
    MavoHalSdSpeedHigh = 1,
    MavoHalSdSpeedUltraHigh = 2,
} MavoHalSdSpeed;

typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size;
    MavoHalSdVersion version;
    MavoHalSdType type;
    MavoHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} MavoHalSdInfo;

// A bit set with the values of the controller's SDMMC error codes.
typedef enum {
    MavoHalSdErrorNone = 0,
    MavoHalSdErrorCmdCrcFail = 0x1,
    MavoHalSdErrorDataCrcFail = 0x2,
    MavoHalSdErrorCmdRspTimeout = 0x4,
    MavoHalSdErrorDataTimeout = 0x8,
    MavoHalSdErrorTxUnderrun = 0x10,
    MavoHalSdErrorRxOverrun = 0x20,
    MavoHalSdErrorAddrMisaligned = 0x40,
    MavoHalSdErrorBlockLenErr = 0x80,
    MavoHalSdErrorEraseSeqErr = 0x100,
    MavoHalSdErrorBadEraseParam = 0x200,
    MavoHalSdErrorWriteProtViolation = 0x400,
    MavoHalSdErrorLockUnlockFailed = 0x800,
    MavoHalSdErrorComCrcFailed = 0x1000,
    MavoHalSdErrorIllegalCmd = 0x2000,
    MavoHalSdErrorCardEccFailed = 0x4000,
    MavoHalSdErrorCcErr = 0x8000,
    MavoHalSdErrorGeneralUnknownErr = 0x10000,
    MavoHalSdErrorStreamReadUnderrun = 0x20000,
    MavoHalSdErrorStreamWriteOverrun = 0x40000,
    MavoHalSdErrorCidCsdOverwrite = 0x80000,
    MavoHalSdErrorWpEraseSkip = 0x100000,
    MavoHalSdErrorCardEccDisabled = 0x200000,
    MavoHalSdErrorEraseReset = 0x400000,
    MavoHalSdErrorAkeSeqErr = 0x800000,
    MavoHalSdErrorInvalidVoltRange = 0x1000000,
    MavoHalSdErrorAddrOutOfRange = 0x2000000,
    MavoHalSdErrorRequestNotApplicable = 0x4000000,
    MavoHalSdErrorParam = 0x8000000,
    MavoHalSdErrorUnsupportedFeature = 0x10000000,
    MavoHalSdErrorBusy = 0x20000000,
    MavoHalSdErrorDma = 0x40000000,
    MavoHalSdErrorTimeout = 0x80000000,
} MavoHalSdError;

// With a kernel the transfers wait on an event flag; without, they spin on polled flags.
void mavo_hal_sdmmc_init(bool have_rtos);

// Full card identification and bus set-up; true when a card is ready for transfers.
bool mavo_hal_sdmmc_init_card(void);
void mavo_hal_sdmmc_deinit_card(void);
// The board has no card-detect line: always true.
bool mavo_hal_sdmmc_is_sd_present(void);

// `address` and `count` in 512-byte blocks; any buffer alignment. A failure marks the card dead.
bool mavo_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
bool mavo_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                 size_t timeout_ms);

// Always true.
bool mavo_hal_sdmmc_get_card_info(MavoHalSdInfo* info);
bool mavo_hal_sd_alive(void);

#ifdef __cplusplus
}
#endif
