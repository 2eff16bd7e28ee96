/*
 * Names the pins by their function, so that code such as the power and SAI parts passes a GpioPin
 * by address and holds no port or pin number of its own. The early init belongs before the first
 * pin use and the deinit after the last.
 */
#pragma once

// The board's pins.

#include "targets/main_board/mavo_hal/mavo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new pin needs a declaration here and a definition in mavo_hal_resources.cpp. In C++ a const
// object is private to its source file by default; the definitions are visible elsewhere only
// because that source includes these extern declarations first.
extern const GpioPin gpio_i2c_scl;
extern const GpioPin gpio_i2c_sda;
extern const GpioPin gpio_back_display_spi_sclk;
extern const GpioPin gpio_back_display_spi_sdin;
extern const GpioPin gpio_back_display_cs;
extern const GpioPin gpio_back_display_dc;
extern const GpioPin gpio_back_display_fr;
extern const GpioPin gpio_back_display_vcc_en;
extern const GpioPin gpio_front_display_sdi_ospi_d0;
extern const GpioPin gpio_front_display_le_ospi_d1;
extern const GpioPin gpio_front_display_dclk_ospi_clk;
extern const GpioPin gpio_front_display_gclk;
extern const GpioPin gpio_front_display_scan_clk;
extern const GpioPin gpio_front_display_scan_sdi;
extern const GpioPin gpio_front_display_scan_latch;
extern const GpioPin gpio_front_display_power_en;
extern const GpioPin gpio_bq25798_irq;
extern const GpioPin gpio_ucpd_cc1;
extern const GpioPin gpio_ucpd_cc2;
extern const GpioPin gpio_sd_card_d0;
extern const GpioPin gpio_sd_card_d1;
extern const GpioPin gpio_sd_card_d2;
extern const GpioPin gpio_sd_card_d3;
extern const GpioPin gpio_sd_card_ck;
extern const GpioPin gpio_sd_card_cmd;
extern const GpioPin gpio_log_usart_tx;
extern const GpioPin gpio_log_usart_rx;
extern const GpioPin gpio_usart1_tx;
extern const GpioPin gpio_usart1_rx;
extern const GpioPin gpio_usart1_rts;
extern const GpioPin gpio_usart1_cts;
extern const GpioPin gpio_usart2_tx;
extern const GpioPin gpio_usart2_rx;
extern const GpioPin gpio_917_rst;
extern const GpioPin gpio_917_swo;
// Shares its pin with gpio_917_swo, so audio and a reset of the wireless module cannot use it at
// the same time.
extern const GpioPin gpio_audio_en;
extern const GpioPin gpio_i2s_sck;
extern const GpioPin gpio_i2s_fs;
extern const GpioPin gpio_i2s_sd;
extern const GpioPin gpio_usb_dm;
extern const GpioPin gpio_usb_dp;

// GPIO port clocks on; the sixteen pin-interrupt lines enabled at controller priority 10.
void mavo_hal_resources_init_early(void);
// GPIO port clocks off again.
void mavo_hal_resources_deinit_early(void);

#ifdef __cplusplus
}
#endif
