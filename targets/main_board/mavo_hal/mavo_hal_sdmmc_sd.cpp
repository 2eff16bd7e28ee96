// The SD identification sequence: version and capacity, identification, SD status, 4-bit bus and
// the bus clock for the card's speed.

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/log.h"
#include "platform/chip/sdmmc.h"
#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc_i.h"

#define SD_OCR_ARGUMENT 0xC1100000u
#define SD_OCR_POWER_UP_DONE (1u << 31)
#define SD_OCR_HIGH_CAPACITY (1u << 30)
#define SD_POWER_UP_TRIES 0xFFFEu
#define SD_STATUS_SIZE 64u
#define SD_SCR_SIZE 8u
#define SD_SCR_FOUR_BIT 0x04u  // SD_BUS_WIDTHS, in the second byte of the SCR
#define SD_BUS_WIDTH_4 2u
// CMD6 in switch mode: function group 1 (bus speed) to high speed, every other group unchanged.
#define SD_SWITCH_TO_HIGH_SPEED 0x80FFFFF1u
#define SD_SWITCH_STATUS_SIZE 64u
#define SD_SWITCH_GROUP1_RESULT 16u  // byte of bits 379:376, the function group 1 now has
#define SD_FUNCTION_HIGH_SPEED 1u
#define SD_COMMAND_CLASS_SWITCH (1u << 10)
#define SD_DEFAULT_SPEED_HZ 25000000u
#define SD_HIGH_SPEED_HZ 50000000u

static uint32_t sd_power_on(void) {
    uint32_t error = sdmmc_cmd_go_idle();
    if(error) return error;
    // Only a timeout selects version 1. Any other result, including a different error, takes the
    // version 2 path.
    if(sdmmc_cmd_send_interface_condition() == MavoHalSdErrorCmdRspTimeout) {
        MAVO_LOG_D(SDMMC_TAG, "No response to CMD8, assume SD card v1.x");
        SdMmc.info.version = MavoHalSdVersion1;
        // Resets the card again so that the power-up loop starts from the idle state after the
        // unanswered command.
        error = sdmmc_cmd_go_idle();
        if(error) return error;
    } else {
        MAVO_LOG_D(SDMMC_TAG, "Response to CMD8, assume SD card v2.x");
        SdMmc.info.version = MavoHalSdVersion2;
        // The address is 0 because the card has none before identification. A card that refuses
        // the application prefix here is reported as unsupported.
        if(sdmmc_cmd_app(0)) return MavoHalSdErrorUnsupportedFeature;
    }
    uint32_t ocr = 0;
    uint32_t tries = 0;
    for(; tries < SD_POWER_UP_TRIES; tries++) {
        // The prefix covers just the next command, so it is repeated on every round.
        error = sdmmc_cmd_app(0);
        if(!error) error = sdmmc_cmd_app_op_cond(SD_OCR_ARGUMENT, &ocr);
        if(error) return error;
        if(ocr & SD_OCR_POWER_UP_DONE) break;
    }
    if(tries == SD_POWER_UP_TRIES) return MavoHalSdErrorInvalidVoltRange;
    // The capacity bit is valid only once the power-up bit is set, so it is read after the loop.
    SdMmc.info.type = (ocr & SD_OCR_HIGH_CAPACITY) ? MavoHalSdTypeHCXC : MavoHalSdTypeSC;
    return MavoHalSdErrorNone;
}

static uint32_t sd_init_card(void) {
    if(!sdmmc_host_is_powered()) return MavoHalSdErrorRequestNotApplicable;
    uint32_t error = sdmmc_cmd_send_cid(SdMmc.cid);
    if(error) return error;
    uint32_t rca = 0;
    MavoHalCortexTimer timer = mavo_hal_cortex_timer_get(SDMMC_COMMAND_TIMEOUT_MS * 1000u);
    // The card chooses its own address. Zero is what deselects cards, so it is not usable and
    // another one is requested. The timer is checked only after a zero, so a late but usable
    // address still counts.
    while(rca == 0) {
        error = sdmmc_cmd_send_relative_address(&rca);
        if(error) return error;
        if(rca == 0 && mavo_hal_cortex_timer_is_expired(timer)) return MavoHalSdErrorTimeout;
    }
    SdMmc.card_rca = rca;
    // Has to precede the selection below, since a selected card no longer answers this command.
    error = sdmmc_cmd_send_csd(SdMmc.card_rca, SdMmc.csd_raw);
    if(error) return error;
    sdmmc_parse_card();
    return sdmmc_cmd_select(SdMmc.card_rca);
}

// Looks at the response of whichever command ran last. Both callers come right after a block
// length command, whose response carries the card status; another command in between could change
// what the bit means.
static bool sd_card_is_locked(void) {
    return SDMMC1->RESP1 & SDMMC_R1_CARD_IS_LOCKED;
}

static uint32_t sd_send_status_command(void) {
    if(sd_card_is_locked()) return MavoHalSdErrorLockUnlockFailed;
    // The SD status is a 64-byte block, so the length is changed for this read and put back at the
    // end. An error skips the restore, and sdmmc_sd_init then gives up on the card.
    uint32_t error = sdmmc_cmd_block_length(SD_STATUS_SIZE);
    if(error) return error;
    uint8_t status[SD_STATUS_SIZE];
    uint32_t command_error;
    error = sdmmc_read_polled(SdMmcPolledReadSdStatus, 0, status, sizeof(status), &command_error);
    // The command error only adds a log line; the combined result below decides the outcome.
    if(command_error) {
        MAVO_LOG_E(SDMMC_TAG, "SDMMC_CmdStatusRegister failed with error 0x%08lx", (unsigned long)command_error);
    }
    if(error) return error;
    sdmmc_parse_sd_status(status);
    return sdmmc_cmd_block_length(SDMMC_BLOCK_SIZE);
}

// Needs the type from sd_power_on and the parsed SD status. The result is recorded as card
// information, while the bus clock comes from sd_switch_speed.
static MavoHalSdSpeed sd_speed(void) {
    if(SdMmc.info.type != MavoHalSdTypeHCXC) return MavoHalSdSpeedNormal;
    bool uhs = SdMmc.status.uhs_speed_grade != 0 || SdMmc.status.uhs_allocation_unit_size != 0;
    return uhs ? MavoHalSdSpeedUltraHigh : MavoHalSdSpeedHigh;
}

typedef struct {
    uint32_t error;
    const char* text;
} SdScrFailure;

// Log texts for failures in the data phase; a result without a row is returned without a text.
static const SdScrFailure sd_scr_failures[] = {
    {MavoHalSdErrorDataTimeout, "SDTIMEOUT"},
    {MavoHalSdErrorDataCrcFail, "SDCRCFAIL"},
    {MavoHalSdErrorRxOverrun, "SDRXOVERR"},
    {MavoHalSdErrorTimeout, "SDMMC_ReadFIFO failed with timeout"},
};

// Leaves the card's block length at 8 bytes; sd_config_wide_bus sets it back when it finishes.
static uint32_t sd_read_scr(uint8_t scr[SD_SCR_SIZE]) {
    uint32_t error = sdmmc_cmd_block_length(SD_SCR_SIZE);
    if(error) return error;
    uint32_t command_error;
    error = sdmmc_read_polled(SdMmcPolledReadScr, 0, scr, SD_SCR_SIZE, &command_error);
    // A command error skips the table, because its rows describe only what can go wrong after the
    // command was accepted.
    for(size_t i = 0; !command_error && i < MAVO_ARRAY_SIZE(sd_scr_failures); i++) {
        if(error == sd_scr_failures[i].error) MAVO_LOG_E(SDMMC_TAG, "%s", sd_scr_failures[i].text);
    }
    return error;
}

// Switches the card to high speed where it offers it, and returns the fastest bus clock of the
// mode it is in then. Whatever the grade, a card stays at 3.3 V signalling here, where high speed
// is the fastest mode. A failed switch leaves it at default speed, which either mode takes.
static uint32_t sd_switch_speed(void) {
    // Command class 10 covers the switch command, so a card without bit 10 is not sent it.
    if(!(SdMmc.csd.card_command_classes & SD_COMMAND_CLASS_SWITCH)) return SD_DEFAULT_SPEED_HZ;
    uint8_t status[SD_SWITCH_STATUS_SIZE] = {};
    uint32_t command_error;
    uint32_t error =
        sdmmc_read_polled(SdMmcPolledReadSwitch, SD_SWITCH_TO_HIGH_SPEED, status, sizeof(status), &command_error);
    if(error) {
        MAVO_LOG_E(SDMMC_TAG, "SD high speed switch failed with error 0x%08lx", (unsigned long)error);
        return SD_DEFAULT_SPEED_HZ;
    }
    // A low nibble of 1 gives 50 MHz. A result of 0xF means the function was not switched and
    // gives 25 MHz.
    bool high_speed = (status[SD_SWITCH_GROUP1_RESULT] & 0x0Fu) == SD_FUNCTION_HIGH_SPEED;
    return high_speed ? SD_HIGH_SPEED_HZ : SD_DEFAULT_SPEED_HZ;
}

static uint32_t sd_config_wide_bus(void) {
    uint8_t scr[SD_SCR_SIZE] = {};
    uint32_t error = sd_read_scr(scr);
    if(error) return error;
    // A card without 4-bit support fails initialisation; there is no fallback to one line.
    if(!(scr[1] & SD_SCR_FOUR_BIT)) return MavoHalSdErrorRequestNotApplicable;
    // The switch runs while the bus is still slow and narrow. The clock rises only after the card
    // has reported its mode.
    uint32_t bus_limit_hz = sd_switch_speed();
    // The card now has an address, so the prefix carries it instead of the 0 used during power-up.
    error = sdmmc_cmd_app(SdMmc.card_rca);
    if(!error) error = sdmmc_cmd_app_bus_width(SD_BUS_WIDTH_4);
    if(error) return error;
    // The host widens its bus and raises the clock only after the card has accepted the 4-bit
    // setting, so both ends agree before the next data.
    SdMmc.bus_width = 4;
    SdMmc.clock_divider = sdmmc_divider_for(SdMmc.kernel_clock_hz, bus_limit_hz);
    SdMmcHostConfig config = {SdMmc.clock_divider, 4, true, false, false};
    sdmmc_host_configure(&config);
    return sdmmc_cmd_block_length(SDMMC_BLOCK_SIZE);
}

// Runs from identification at low speed to the fast bus and stops at the first failure. The status
// read must precede sd_speed, which uses its fields.
bool sdmmc_sd_init(void) {
    sdmmc_host_start_low_speed();
    uint32_t error = sd_power_on();
    if(error) {
        MAVO_LOG_E(SDMMC_TAG, "sdmmc_power_on failed with error 0x%08lx", (unsigned long)error);
        return false;
    }
    error = sd_init_card();
    if(error) {
        MAVO_LOG_E(SDMMC_TAG, "sdmmc_init_card failed with error 0x%08lx", (unsigned long)error);
        return false;
    }
    error = sdmmc_cmd_block_length(SDMMC_BLOCK_SIZE);
    if(error) {
        MAVO_LOG_E(SDMMC_TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)error);
        return false;
    }
    error = sd_send_status_command();
    if(error) {
        MAVO_LOG_E(SDMMC_TAG, "sdmmc_send_status_command failed with error 0x%08lx", (unsigned long)error);
        MAVO_LOG_E(SDMMC_TAG, "sd_mmc_get_card_status failed");
        return false;
    }
    SdMmc.info.speed = sd_speed();
    if(sd_card_is_locked()) {
        MAVO_LOG_E(SDMMC_TAG, "SD Card unlock failed");
        return false;
    }
    if(sd_config_wide_bus()) {
        MAVO_LOG_E(SDMMC_TAG, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    // The caller gets a card that is ready for data, not one still busy with the last setting.
    if(sdmmc_wait_for_transfer_state(SDMMC_COMMAND_TIMEOUT_MS * 1000u)) {
        MAVO_LOG_E(SDMMC_TAG, "sdmmc_wait_for_transfer_state failed");
        return false;
    }
    return true;
}
