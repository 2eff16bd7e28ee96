/*
 * Builds the models through their installers and returns them to their power-on state.
 * install_models() must run before power_on(), which resets the register blocks before the family
 * hooks restore state kept outside them.
 */
#include "platform/stm32u5/models.h"

namespace stm32u5 {

void install_models() {
    install_cortex();
    install_clock();
    install_flash();
    install_gpio();
    install_uart();
    install_i2c();
    install_spi();
    install_dma();
    install_backup_domain();
    install_sdmmc();
    install_ucpd();
    install_timers();
    install_octospi();
    install_plain_blocks();
}

void power_on() {
    reset_blocks();
    cortex_power_on();
    clock_power_on();
    flash_power_on();
    gpio_power_on();
    uart_power_on();
    i2c_power_on();
    spi_power_on();
    dma_power_on();
    backup_domain_power_on();
    ucpd_power_on();
    octospi_power_on();
}

}  // namespace stm32u5
