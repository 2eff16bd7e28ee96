#include "targets/main_board/mavo_hal/mavo_hal_display_power.h"

#include "targets/main_board/mavo_hal/mavo_hal_gpio.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"

// The interrupt mode routes the line and sets both edges; the output mode then takes the pin
// over without touching that routing, so the line's own toggling is seen. The output level is set
// high first: the pull-up already holds the line there, so taking it over makes no edge that
// would later arrive as a change nobody made.
void mavo_hal_display_power_pin_init(void) {
    mavo_hal_gpio_write(&gpio_front_display_power_en, true);
    mavo_hal_gpio_init(&gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    mavo_hal_gpio_init(&gpio_front_display_power_en, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
}

void mavo_hal_display_power_enable(void) {
    mavo_hal_gpio_write(&gpio_front_display_power_en, true);
}

void mavo_hal_display_power_disable(void) {
    mavo_hal_gpio_write(&gpio_front_display_power_en, false);
}

bool mavo_hal_display_power_pin_read(void) {
    return mavo_hal_gpio_read(&gpio_front_display_power_en);
}

void mavo_hal_display_power_pin_attach_callback(MavoHalDisplayPowerCallback callback, void* context) {
    mavo_hal_gpio_add_int_callback(&gpio_front_display_power_en, callback, context);
}

void mavo_hal_display_power_pin_interrupt_enable(void) {
    mavo_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

void mavo_hal_display_power_pin_interrupt_disable(void) {
    mavo_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}
