#pragma once

#include "targets/main_board/mavo_hal/mavo_hal_i2c_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// I2C1.
extern MavoHalI2cBus mavo_hal_i2c_bus_1;
// The charger on I2C1.
extern const MavoHalI2cBusHandle mavo_hal_i2c_handle_1;

#ifdef __cplusplus
}
#endif
