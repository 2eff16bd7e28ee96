/*
 * Brings the SDMMC1 host and its card up and down, and answers queries from the shared state in
 * SdMmc. mavo_hal_sdmmc_init prepares the transfer layer. Card init then routes the pins, clocks
 * the controller, waits, and records the kernel clock before trying the MMC sequence and, if that
 * fails, the SD one. card_alive is set once either succeeds, and cleared at the start of each init
 * and on deinit.
 */
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc.h"

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "platform/chip/rcc.h"
#include "platform/chip/sdmmc.h"
#include "targets/main_board/mavo_hal/mavo_hal_clock.h"
#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc_i.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc_transfer.h"

#define SDMMC_SUPPLY_SETTLE_US 135000u

SdMmcHost SdMmc;

static const GpioPin* const sdmmc_pins[] = {
    &gpio_sd_card_d0, &gpio_sd_card_d1, &gpio_sd_card_d2, &gpio_sd_card_d3, &gpio_sd_card_ck, &gpio_sd_card_cmd,
};

void mavo_hal_sdmmc_init(bool have_rtos) {
    sdmmc_transfer_init(have_rtos);
    SdMmc.card_alive = false;
    MAVO_LOG_I(SDMMC_TAG, "Init OK");
}

bool mavo_hal_sdmmc_init_card(void) {
    SdMmc.card_alive = false;
    for(size_t i = 0; i < MAVO_ARRAY_SIZE(sdmmc_pins); i++) {
        mavo_hal_gpio_init_ex(sdmmc_pins[i], GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn12);
    }
    RCC->CCIPR2 |= RCC_CCIPR2_SDMMCSEL;
    RCC->AHB2ENR1 |= RCC_AHB2ENR1_SDMMC1EN;
    mavo_hal_cortex_delay_us(SDMMC_SUPPLY_SETTLE_US);
    // Read only after the clock source is selected above, because the bus dividers are computed
    // from this value.
    SdMmc.kernel_clock_hz = mavo_hal_clock_get_freq(MavoHalClockHwSdMmc12);

    if(!sdmmc_mmc_init()) {
        MAVO_LOG_E(SDMMC_TAG, "MMC init failed, trying SD card");
        if(!sdmmc_sd_init()) {
            MAVO_LOG_E(SDMMC_TAG, "SD card init failed");
            return false;
        }
    }
    SdMmc.card_alive = true;
    return true;
}

void mavo_hal_sdmmc_deinit_card(void) {
    SdMmc.card_alive = false;
    // Power goes off before the clock is gated, since register writes need the peripheral clock.
    SDMMC1->POWER = 0;
    RCC->AHB2ENR1 &= ~(uint32_t)RCC_AHB2ENR1_SDMMC1EN;
}

bool mavo_hal_sdmmc_is_sd_present(void) {
    return true;
}

// Copies the last parsed information; deinit does not clear it, so check mavo_hal_sd_alive for the
// current state.
bool mavo_hal_sdmmc_get_card_info(MavoHalSdInfo* info) {
    mavo_check(info);
    *info = SdMmc.info;
    return true;
}

bool mavo_hal_sd_alive(void) {
    return SdMmc.card_alive;
}
