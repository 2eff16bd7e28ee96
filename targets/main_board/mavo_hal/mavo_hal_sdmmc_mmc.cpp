// The MMC identification sequence: power-up, identification with EXT_CSD, 4-bit bus and the
// fastest timing the device offers.

#include "lib/mavo/core/log.h"
#include "platform/chip/sdmmc.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc_i.h"

#define MMC_OCR_ARGUMENT 0xC0FF8000u
#define MMC_OCR_POWER_UP_DONE (1u << 31)
// Compared with the whole top byte of the OCR, so it stands for the power-up bit and the
// sector-mode bit set together with bits 24 to 29 clear.
#define MMC_OCR_SECTOR_MODE 0xC0u
#define MMC_POWER_UP_TRIES 0xFFFFu
#define MMC_RELATIVE_ADDRESS 2u
#define MMC_HIGH_SPEED_HZ 52000000u

#define MMC_SWITCH_WRITE_BYTE 0x03000000u
#define MMC_EXT_CSD_BUS_WIDTH 183u
#define MMC_EXT_CSD_HS_TIMING 185u
#define MMC_EXT_CSD_POWER_CLASS 187u
#define MMC_BUS_WIDTH_4 1u
#define MMC_BUS_WIDTH_8 2u
#define MMC_BUS_WIDTH_4_DDR 5u
#define MMC_BUS_WIDTH_8_DDR 6u
#define MMC_DEVICE_TYPE_HS_52 (1u << 1)
#define MMC_DEVICE_TYPE_DDR_52 (1u << 2)

// The values index the table in mmc_offered_power_class, so their order must match its rows.
typedef enum {
    MmcTimingNormal,
    MmcTimingHighSpeed,
    MmcTimingDualRate,
} MmcTiming;

// Bus width 4 gives offset 183 (0xB7) and value 1, hence 0x03B70100. The value must fit in one
// byte, or it would spill into the offset field.
static uint32_t mmc_switch_argument(uint32_t offset, uint32_t value) {
    return MMC_SWITCH_WRITE_BYTE | (offset << 16) | (value << 8);
}

// An accepted switch command only starts the change, so the wait follows before anything relies on
// the new setting.
static uint32_t mmc_switch_and_wait(uint32_t offset, uint32_t value) {
    uint32_t error = sdmmc_cmd_switch(mmc_switch_argument(offset, value));
    return error ? error : sdmmc_wait_switch_done();
}

// Refreshes the shared register copy from which the power class and the timing are chosen. The
// card sends it as a data block, so it must already be selected.
static uint32_t mmc_read_ext_csd(void) {
    uint32_t command_error;
    return sdmmc_read_polled(SdMmcPolledReadExtCsd, 0, (uint8_t*)&SdMmc.ext_csd_reg, sizeof(SdMmc.ext_csd_reg),
                             &command_error);
}

static uint32_t mmc_power_on(void) {
    uint32_t error = sdmmc_cmd_go_idle();
    if(error) return error;
    uint32_t ocr = 0;
    uint32_t tries = 0;
    for(; tries < MMC_POWER_UP_TRIES; tries++) {
        // A failed command ends the attempt at once; only a card that answers but is still busy is
        // asked again.
        if(sdmmc_cmd_op_cond(MMC_OCR_ARGUMENT, &ocr)) return MavoHalSdErrorUnsupportedFeature;
        if(ocr & MMC_OCR_POWER_UP_DONE) break;
    }
    // Only a loop that never broke out reaches the limit: success on the last try leaves tries at
    // 65534.
    if(tries == MMC_POWER_UP_TRIES) return MavoHalSdErrorInvalidVoltRange;
    // 0xC0 in the top byte selects high capacity, while 0x80 means low capacity. The type later
    // decides whether sdmmc_card_address sends block numbers or byte offsets.
    if((ocr >> 24) == MMC_OCR_SECTOR_MODE) {
        MAVO_LOG_D(SDMMC_TAG, "Found high capacity MMC");
        SdMmc.info.type = MavoHalSdTypeMMCHighCapacity;
    } else {
        MAVO_LOG_D(SDMMC_TAG, "Found low capacity MMC");
        SdMmc.info.type = MavoHalSdTypeMMCLowCapacity;
    }
    return MavoHalSdErrorNone;
}

static uint32_t mmc_init_card(void) {
    if(!sdmmc_host_is_powered()) return MavoHalSdErrorRequestNotApplicable;
    uint32_t error = sdmmc_cmd_send_cid(SdMmc.cid);
    // An MMC host assigns the address itself, whereas an SD card proposes its own.
    if(!error) error = sdmmc_cmd_set_relative_address(MMC_RELATIVE_ADDRESS);
    if(error) return error;
    SdMmc.card_rca = MMC_RELATIVE_ADDRESS;
    uint32_t status = 0;
    // The CSD is read before the card is selected because a selected card no longer answers that
    // command; EXT_CSD is the reverse and needs the selection.
    error = sdmmc_cmd_send_csd(SdMmc.card_rca, SdMmc.csd_raw);
    if(!error) error = sdmmc_cmd_select(SdMmc.card_rca);
    if(!error) error = sdmmc_cmd_send_status(SdMmc.card_rca, &status);
    if(!error) error = mmc_read_ext_csd();
    if(error) return error;
    sdmmc_parse_card();
    return sdmmc_cmd_send_status(SdMmc.card_rca, &status);
}

// The power class EXT_CSD offers for a timing (at 3.6 V): upper nibble for 8 bits, lower for 4.
static uint32_t mmc_offered_power_class(MmcTiming timing) {
    const uint8_t offered[] = {
        SdMmc.ext_csd_reg.pwr_cl_26_360,
        SdMmc.ext_csd_reg.pwr_cl_52_360,
        SdMmc.ext_csd_reg.pwr_cl_ddr_52_360,
    };
    // An offered byte of 0x53 gives class 5 on 8 lines and class 3 on 4.
    return SdMmc.bus_width == 8 ? offered[timing] >> 4 : offered[timing] & 0x0Fu;
}

static uint32_t mmc_update_power_class(MmcTiming timing, uint32_t bus_width) {
    if(bus_width != 4 && bus_width != 8) return MavoHalSdErrorNone;
    uint32_t saved_width = SdMmc.bus_width;
    // The lookup reads the shared width, so the width about to be used is put there for one call
    // and restored before any command goes out.
    SdMmc.bus_width = bus_width;
    uint32_t power_class = mmc_offered_power_class(timing);
    SdMmc.bus_width = saved_width;
    if(power_class == SdMmc.ext_csd_reg.power_class) return MavoHalSdErrorNone;
    uint32_t error = mmc_switch_and_wait(MMC_EXT_CSD_POWER_CLASS, power_class);
    // Reading the register back keeps the comparison above valid for the next timing change.
    return error ? error : mmc_read_ext_csd();
}

static void mmc_host_apply(uint32_t divider, bool bus_speed, bool ddr) {
    SdMmc.clock_divider = divider;
    SdMmcHostConfig config = {divider, SdMmc.bus_width, true, bus_speed, ddr};
    sdmmc_host_configure(&config);
}

static uint32_t mmc_wide_bus(void) {
    // The card's power class comes first, then its bus width, then the host's. An error returns
    // before the host or the stored width has changed.
    uint32_t error = mmc_update_power_class(MmcTimingNormal, 4);
    if(!error) error = mmc_switch_and_wait(MMC_EXT_CSD_BUS_WIDTH, MMC_BUS_WIDTH_4);
    if(error) return error;
    SdMmc.bus_width = 4;
    SdMmcHostConfig config = {SdMmc.clock_divider, 4, false, false, false};
    sdmmc_host_configure(&config);
    return MavoHalSdErrorNone;
}

static uint32_t mmc_high_speed(void) {
    uint32_t error = mmc_update_power_class(MmcTimingHighSpeed, SdMmc.bus_width);
    // The card must be in high-speed timing before the host raises the clock, so the divider is
    // changed last.
    if(!error) error = mmc_switch_and_wait(MMC_EXT_CSD_HS_TIMING, 1);
    if(error) return error;
    mmc_host_apply(sdmmc_divider_for(SdMmc.kernel_clock_hz, MMC_HIGH_SPEED_HZ), true, false);
    return MavoHalSdErrorNone;
}

static uint32_t mmc_dual_rate(void) {
    uint32_t error = mmc_update_power_class(MmcTimingDualRate, SdMmc.bus_width);
    // With the 4 lines set by mmc_wide_bus this picks code 5, which selects width and dual rate in
    // one write.
    uint32_t width = SdMmc.bus_width == 8 ? MMC_BUS_WIDTH_8_DDR : MMC_BUS_WIDTH_4_DDR;
    if(!error) error = mmc_switch_and_wait(MMC_EXT_CSD_BUS_WIDTH, width);
    if(error) return error;
    // Reuses the divider that mmc_high_speed stored, so that step has to come first.
    mmc_host_apply(SdMmc.clock_divider, true, true);
    return MavoHalSdErrorNone;
}

static uint32_t mmc_config_speed(void) {
    uint32_t error = MavoHalSdErrorNone;
    uint8_t device_type = SdMmc.ext_csd_reg.device_type;
    bool wide = SdMmc.bus_width == 4 || SdMmc.bus_width == 8;
    // Dual rate is defined for 4 and 8 lines only; on a single line the choice falls through to
    // plain high speed.
    if(wide && (device_type & MMC_DEVICE_TYPE_DDR_52)) {
        error = mmc_high_speed();
        // With a divider of 0, the undivided clock, the card stays at high speed with single rate.
        if(!error && SdMmc.clock_divider != 0) error = mmc_dual_rate();
    } else if(device_type & MMC_DEVICE_TYPE_HS_52) {
        error = mmc_high_speed();
    }
    if(!error) error = sdmmc_wait_for_transfer_state(SDMMC_COMMAND_TIMEOUT_MS * 1000u);
    return error;
}

// Each step relies on the one before, and the first failure returns false. A card offering neither
// fast timing passes mmc_config_speed and keeps the low-speed clock.
bool sdmmc_mmc_init(void) {
    sdmmc_host_start_low_speed();
    uint32_t error = mmc_power_on();
    if(error) {
        MAVO_LOG_E(SDMMC_TAG, "sdmmc_mmc_power_on failed with error 0x%08lx", (unsigned long)error);
        MAVO_LOG_E(SDMMC_TAG, "sdmmc_init_mmc failed");
        return false;
    }
    error = mmc_init_card();
    if(error) {
        MAVO_LOG_E(SDMMC_TAG, "sdmmc_mmc_init_card failed with error 0x%08lx", (unsigned long)error);
        MAVO_LOG_E(SDMMC_TAG, "sdmmc_init_mmc failed");
        return false;
    }
    error = sdmmc_cmd_block_length(SDMMC_BLOCK_SIZE);
    if(error) {
        MAVO_LOG_E(SDMMC_TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)error);
        MAVO_LOG_E(SDMMC_TAG, "sdmmc_init_mmc failed");
        return false;
    }
    if(mmc_wide_bus()) {
        MAVO_LOG_E(SDMMC_TAG, "sdmmc_mmc_wide_bus_mode failed");
        return false;
    }
    if(mmc_config_speed()) {
        MAVO_LOG_E(SDMMC_TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        return false;
    }
    return true;
}
