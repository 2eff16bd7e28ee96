/*
 * Supplies the I2C1 bus and a handle on it as event callbacks for the generic I2C code. The bus
 * callback looks after the mutex and the clock, and the handle callback after the pins and the
 * controller's registers. The bus is therefore clocked and its pins connected from acquire to
 * release.
 */
#include "targets/main_board/mavo_hal/mavo_hal_i2c_config.h"

#include "lib/mavo/core/check.h"
#include "targets/main_board/mavo_hal/mavo_hal_bus.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"

// Fast mode from the 160 MHz kernel clock.
#define I2C_TIMING_FAST 0x10F02A89u
#define I2C_KERNEL_CLOCK_PCLK 0u

// Created by the init event; lock and unlock need it to exist.
static MavoMutex* i2c_bus_1_mutex;

static void i2c_bus_1_event(MavoHalI2cBus* bus, MavoHalI2cBusEvent event) {
    (void)bus;
    switch(event) {
    case MavoHalI2cBusEventInit:
        i2c_bus_1_mutex = mavo_mutex_alloc(MavoMutexTypeNormal);
        break;
    case MavoHalI2cBusEventDeinit:
        mavo_mutex_free(i2c_bus_1_mutex);
        i2c_bus_1_mutex = NULL;
        break;
    case MavoHalI2cBusEventLock:
        mavo_check(mavo_mutex_acquire(i2c_bus_1_mutex, MavoWaitForever) == MavoStatusOk);
        break;
    case MavoHalI2cBusEventUnlock:
        mavo_check(mavo_mutex_release(i2c_bus_1_mutex) == MavoStatusOk);
        break;
    case MavoHalI2cBusEventActivate:
        // The clock source is chosen before the controller is switched on.
        RCC->CCIPR1 = (RCC->CCIPR1 & ~RCC_CCIPR1_I2C1SEL) | (I2C_KERNEL_CLOCK_PCLK << RCC_CCIPR1_I2C1SEL_Pos);
        mavo_hal_bus_enable(MavoHalBusI2C1);
        break;
    case MavoHalI2cBusEventDeactivate:
        mavo_hal_bus_disable(MavoHalBusI2C1);
        break;
    }
}

MavoHalI2cBus mavo_hal_i2c_bus_1 = {
    .i2c = I2C1,
    .current_handle = NULL,
    .callback = i2c_bus_1_event,
};

static void i2c_handle_1_event(const MavoHalI2cBusHandle* handle, MavoHalI2cBusHandleEvent event) {
    I2C_TypeDef* i2c = handle->bus->i2c;
    if(event == MavoHalI2cBusHandleEventActivate) {
        // Open drain without an internal pull, so the high level has to come from pull-ups outside
        // the controller.
        mavo_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4);
        mavo_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4);
        // Filter and timing may change only while PE is off, so PE is set by the last write.
        i2c->CR1 = I2C_CR1_ANFOFF;
        i2c->OAR1 = 0;
        i2c->TIMINGR = I2C_TIMING_FAST;
        i2c->CR2 = I2C_CR2_AUTOEND;
        i2c->OAR2 = 0;
        i2c->CR1 = I2C_CR1_ANFOFF | I2C_CR1_PE;
    } else {
        // The controller is stopped before its pins are taken away.
        i2c->CR1 = 0;
        mavo_hal_gpio_write(&gpio_i2c_sda, true);
        mavo_hal_gpio_write(&gpio_i2c_scl, true);
        mavo_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeAnalog);
        mavo_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAnalog);
    }
}

const MavoHalI2cBusHandle mavo_hal_i2c_handle_1 = {
    .bus = &mavo_hal_i2c_bus_1,
    .callback = i2c_handle_1_event,
};
