#pragma once

// Inside the controller model: the set of models and the hooks they share.

#include <cstdint>

#include "platform/sim/core.h"

namespace stm32u5 {

// Creates and registers every model once per host process.
void install_models();
// Power-on reset of every model; the backup domain survives only when a test asks for it.
void power_on();
void reset_blocks();

// Time that a read which changed nothing lets pass; grows while such reads repeat.
sim::Time quiet_read_step();

// Installers, one per model family.
void install_cortex();
void install_clock();
void install_flash();
void install_gpio();
void install_uart();
void install_i2c();
void install_spi();
void install_dma();
void install_backup_domain();
void install_sdmmc();
void install_timers();
void install_octospi();
void install_plain_blocks();
void install_ucpd();

// Power-on hooks of model families with state beyond their registers.
void cortex_power_on();
void clock_power_on();
void flash_power_on();
void gpio_power_on();
void uart_power_on();
void i2c_power_on();
void spi_power_on();
void dma_power_on();
void backup_domain_power_on();
void ucpd_power_on();
void octospi_power_on();

// Shared facts between models.
void systick_follow_clock();
// Frequencies the clock model derives from its registers.
uint32_t clock_hclk_hz();
uint32_t clock_pclk_hz();
uint32_t clock_sysclk_hz();
bool clock_lse_ready();
// Kernel clock of a peripheral from its 2-bit selection: 0 PCLK, 1 SYSCLK, 2 HSI16, 3 LSE (the
// U(S)ARTs) or MSIK (the I2Cs).
uint32_t clock_kernel_hz(unsigned selection, bool fourth_is_lse);
bool backup_domain_writable();
// The backup domain's reset (RCC_BDCR BDRST): RTC and tamper registers back to reset values.
void backup_domain_reset();
// Lets the clock model keep its backup-domain control register in memory shared across runs.
void clock_share_backup(void* shared);
// A peripheral reset line of the clock controller was pulsed or held.
void peripheral_reset(uint32_t rcc_offset, uint32_t bits);

// DMA request lines: peripherals register what asserts a line and tell the DMA model when it
// may have changed.
using RequestLine = bool (*)(void* context);
void dma_register_request(unsigned request, RequestLine line, void* context);
void dma_requests_changed();
// A pulse on one of the DMA controller's trigger inputs.
void dma_trigger(unsigned input);

// Pin level changes, for the external interrupt controller.
void exti_pin_changed(unsigned port, unsigned pin, bool level);

}  // namespace stm32u5
