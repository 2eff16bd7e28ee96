/*
 * Runs the board's set-up in two stages and undoes part of the first before control leaves for
 * other code. The early tear-down goes backwards through the steps it covers.
 */
#include "targets/main_board/mavo_hal/mavo_hal.h"
#include "targets/main_board/mavo_hal/mavo_hal_sdmmc.h"

void mavo_hal_init_early(void) {
    mavo_hal_cortex_init_early();
    mavo_hal_clock_init_early();
    // Clears every APB clock enable, so a peripheral enabled before this step would lose its
    // clock.
    mavo_hal_bus_init_early();
    mavo_hal_dma_init_early();
    mavo_hal_resources_init_early();
    mavo_hal_os_init();
    mavo_hal_spi_config_init_early();
    mavo_hal_i2c_init_early();
    mavo_hal_rtc_init_early();
    mavo_hal_nvm_init_early();
}

void mavo_hal_deinit_early(void) {
    mavo_hal_rtc_deinit_early();
    mavo_hal_i2c_deinit_early();
    mavo_hal_resources_deinit_early();
    mavo_hal_dma_deinit_early();
    mavo_hal_bus_deinit_early();
    mavo_hal_clock_deinit_early();
}

void mavo_hal_init(void) {
    mavo_hal_mpu_init();
    // Its microsecond pause needs the cycle counter started by mavo_hal_cortex_init_early.
    mavo_hal_clock_init();
    mavo_hal_nvm_init();
    mavo_hal_sdmmc_init(false);
    mavo_hal_serial_control_init();
    mavo_hal_rtc_init();
    mavo_hal_interrupt_init();
    mavo_hal_flash_init();
    mavo_hal_spi_config_init();
    mavo_hal_i2c_init();
    mavo_hal_usb_init();
    mavo_hal_sai_init();
}
