/*
 * Resets the system or the wireless module, and counts the holders that need the device awake. The
 * count nests, so sleep is available again only after each enter has been matched by an exit.
 */
#include "targets/main_board/mavo_hal/mavo_hal_power.h"

#include <stdint.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"
#include "targets/main_board/mavo_hal/mavo_hal_gpio.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"

#define MAVO_HAL_POWER_917_RESET_MS 20
#define MAVO_HAL_POWER_917_BOOTLOADER_MS 150

static volatile uint32_t insomnia_count;

void mavo_hal_power_reset(void) {
    mavo_hal_cortex_system_reset();
}

void mavo_hal_power_reset_917(bool to_dfu) {
    // The levels are written before the pins become outputs, so both start out driving high and
    // the module sees no stray low pulse.
    mavo_hal_gpio_write(&gpio_917_swo, true);
    mavo_hal_gpio_write(&gpio_917_rst, true);
    mavo_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    mavo_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    if(to_dfu) mavo_hal_gpio_write(&gpio_917_swo, false);

    mavo_hal_gpio_write(&gpio_917_rst, false);
    mavo_delay_ms(MAVO_HAL_POWER_917_RESET_MS);
    mavo_hal_gpio_write(&gpio_917_rst, true);
    // gpio_917_swo stays low while reset is released and for 150 ms after, so the module still
    // finds it low as it starts.
    if(to_dfu) mavo_delay_ms(MAVO_HAL_POWER_917_BOOTLOADER_MS);

    mavo_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    mavo_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
}

void mavo_hal_power_insomnia_enter(void) {
    // The count is shared between threads; the critical section keeps its check, read and write in
    // one piece.
    MAVO_CRITICAL_ENTER();
    mavo_check(insomnia_count < UINT32_MAX);
    insomnia_count = insomnia_count + 1;
    MAVO_CRITICAL_EXIT();
}

void mavo_hal_power_insomnia_exit(void) {
    MAVO_CRITICAL_ENTER();
    mavo_check(insomnia_count > 0);
    insomnia_count = insomnia_count - 1;
    MAVO_CRITICAL_EXIT();
}

bool mavo_hal_power_sleep_available(void) {
    return insomnia_count == 0;
}
