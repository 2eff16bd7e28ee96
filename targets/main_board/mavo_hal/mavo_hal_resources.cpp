/*
 * Defines the board's pins as constant pairs of port and pin mask, and switches the GPIO ports and
 * pin-interrupt lines on and off as a group. The early init has to run before pins are configured,
 * because a port without its bus clock does not take register writes. It prepares only the
 * interrupt controller's side; a pin that should interrupt must still be set up as a source.
 */
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"

#include "targets/main_board/mavo_hal/mavo_hal_nvic.h"

#define RESOURCES_EXTI_PRIORITY 10u

// The second field is a one-bit mask and not a pin number: pin 8 is 1u << 8, or 0x100.
const GpioPin gpio_i2c_scl = {GPIOB, 1u << 8};
const GpioPin gpio_i2c_sda = {GPIOB, 1u << 9};
const GpioPin gpio_back_display_spi_sclk = {GPIOA, 1u << 5};
const GpioPin gpio_back_display_spi_sdin = {GPIOA, 1u << 7};
const GpioPin gpio_back_display_cs = {GPIOA, 1u << 6};
const GpioPin gpio_back_display_dc = {GPIOC, 1u << 4};
const GpioPin gpio_back_display_fr = {GPIOC, 1u << 5};
const GpioPin gpio_back_display_vcc_en = {GPIOA, 1u << 0};
const GpioPin gpio_front_display_sdi_ospi_d0 = {GPIOB, 1u << 1};
const GpioPin gpio_front_display_le_ospi_d1 = {GPIOB, 1u << 0};
const GpioPin gpio_front_display_dclk_ospi_clk = {GPIOB, 1u << 10};
const GpioPin gpio_front_display_gclk = {GPIOB, 1u << 2};
const GpioPin gpio_front_display_scan_clk = {GPIOB, 1u << 13};
const GpioPin gpio_front_display_scan_sdi = {GPIOC, 1u << 1};
const GpioPin gpio_front_display_scan_latch = {GPIOA, 1u << 1};
const GpioPin gpio_front_display_power_en = {GPIOB, 1u << 12};
const GpioPin gpio_bq25798_irq = {GPIOC, 1u << 0};
const GpioPin gpio_ucpd_cc1 = {GPIOA, 1u << 15};
const GpioPin gpio_ucpd_cc2 = {GPIOB, 1u << 15};
const GpioPin gpio_sd_card_d0 = {GPIOC, 1u << 8};
const GpioPin gpio_sd_card_d1 = {GPIOC, 1u << 9};
const GpioPin gpio_sd_card_d2 = {GPIOC, 1u << 10};
const GpioPin gpio_sd_card_d3 = {GPIOC, 1u << 11};
const GpioPin gpio_sd_card_ck = {GPIOC, 1u << 12};
const GpioPin gpio_sd_card_cmd = {GPIOD, 1u << 2};
const GpioPin gpio_log_usart_tx = {GPIOC, 1u << 3};
const GpioPin gpio_log_usart_rx = {GPIOC, 1u << 2};
const GpioPin gpio_usart1_tx = {GPIOB, 1u << 6};
const GpioPin gpio_usart1_rx = {GPIOB, 1u << 7};
const GpioPin gpio_usart1_rts = {GPIOB, 1u << 3};
const GpioPin gpio_usart1_cts = {GPIOB, 1u << 4};
const GpioPin gpio_usart2_tx = {GPIOA, 1u << 2};
const GpioPin gpio_usart2_rx = {GPIOA, 1u << 3};
const GpioPin gpio_917_rst = {GPIOA, 1u << 4};
// This is the same pin as gpio_audio_en, PC7. mavo_hal_power_reset_917 drives it and then leaves
// it analog, so afterwards it no longer drives the audio enable until it is configured as an
// output again.
const GpioPin gpio_917_swo = {GPIOC, 1u << 7};
const GpioPin gpio_audio_en = {GPIOC, 1u << 7};
const GpioPin gpio_i2s_sck = {GPIOA, 1u << 8};
const GpioPin gpio_i2s_fs = {GPIOA, 1u << 9};
const GpioPin gpio_i2s_sd = {GPIOA, 1u << 10};
const GpioPin gpio_usb_dm = {GPIOA, 1u << 11};
const GpioPin gpio_usb_dp = {GPIOA, 1u << 12};

// The GPIO ports' bus clock bits, A to J.
static const uint32_t resources_gpio_clocks =
    RCC_AHB2ENR1_GPIOAEN | RCC_AHB2ENR1_GPIOBEN | RCC_AHB2ENR1_GPIOCEN | RCC_AHB2ENR1_GPIODEN |
    RCC_AHB2ENR1_GPIOEEN | RCC_AHB2ENR1_GPIOFEN | RCC_AHB2ENR1_GPIOGEN | RCC_AHB2ENR1_GPIOHEN |
    RCC_AHB2ENR1_GPIOIEN | RCC_AHB2ENR1_GPIOJEN;

// Each line serves one pin number across the ports, so two pins with the same number, such as PA0
// and PC0, cannot both be interrupt sources at a time.
static const uint32_t resources_exti_lines[] = {
    EXTI0_IRQn,  EXTI1_IRQn,  EXTI2_IRQn,  EXTI3_IRQn,  EXTI4_IRQn,  EXTI5_IRQn,
    EXTI6_IRQn,  EXTI7_IRQn,  EXTI8_IRQn,  EXTI9_IRQn,  EXTI10_IRQn, EXTI11_IRQn,
    EXTI12_IRQn, EXTI13_IRQn, EXTI14_IRQn, EXTI15_IRQn,
};

void mavo_hal_resources_init_early(void) {
    RCC->AHB2ENR1 |= resources_gpio_clocks;
    for(uint32_t line : resources_exti_lines) {
        // The priority is set before the enable, so that a line already pending cannot run at its
        // old level.
        mavo_hal_nvic_set_priority(line, RESOURCES_EXTI_PRIORITY);
        mavo_hal_nvic_enable(line);
    }
}

void mavo_hal_resources_deinit_early(void) {
    // The lines go off before the clocks, so no pin-interrupt handler runs against a port that has
    // stopped. The clocks of all ten ports are then cut, whoever still uses a pin.
    for(uint32_t line : resources_exti_lines) mavo_hal_nvic_disable(line);
    RCC->AHB2ENR1 &= ~(uint32_t)resources_gpio_clocks;
}
