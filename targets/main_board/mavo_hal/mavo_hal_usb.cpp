/*
 * Brings up the high-speed USB hardware in one pass, with the PHY enabled last, after its clock
 * source, pins, bus clocks and supply.
 */
#include "targets/main_board/mavo_hal/mavo_hal_usb.h"

#include "lib/mavo/core/log.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"

#define TAG "MavoHalUsb"
// The PHY's reference clock: the 16 MHz crystal.
#define USB_PHY_CLOCK_HSE 0u
#define USB_PHY_REFERENCE_16MHZ 3u

void mavo_hal_usb_init(void) {
    // Clears the selector field before setting it, so the other fields of CCIPR2 keep their
    // values.
    RCC->CCIPR2 = (RCC->CCIPR2 & ~RCC_CCIPR2_USBPHYCSEL) | (USB_PHY_CLOCK_HSE << RCC_CCIPR2_USBPHYCSEL_Pos);
    mavo_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10);
    mavo_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10);
    RCC->AHB2ENR1 |= RCC_AHB2ENR1_OTGEN | RCC_AHB2ENR1_OTGHSPHYEN;
    PWR->SVMCR |= PWR_SVMCR_USV | PWR_SVMCR_UVMEN;
    PWR->VOSR |= PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN;
    // A plain assignment: fields not named here become zero.
    SYSCFG->OTGHSPHYCR = (USB_PHY_REFERENCE_16MHZ << SYSCFG_OTGHSPHYCR_CLKSEL_Pos) | SYSCFG_OTGHSPHYCR_EN;
    MAVO_LOG_I(TAG, "Init OK");
}
