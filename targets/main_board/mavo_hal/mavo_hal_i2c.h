/*
 * Declares the set-up of the bus, its acquire and release, and the transfers from raw pieces up to
 * register access. mavo_hal_i2c_init_early comes before the first acquire, since it creates the
 * lock that acquire takes. The transfers check that their handle is the one now acquired. They
 * return false on a timeout or when a stop cuts the data short, and the handle must still be
 * released afterwards.
 */
#pragma once

// The I2C bus: a driver acquires its device's handle, runs its transfers and releases it.
// Addresses are in the 8-bit form (the 7-bit address shifted left by one); timeouts in ms.

#include <stddef.h>
#include <stdint.h>

#include "targets/main_board/mavo_hal/mavo_hal_i2c_config.h"

#ifdef __cplusplus
extern "C" {
#endif

void mavo_hal_i2c_init_early(void);
void mavo_hal_i2c_deinit_early(void);
void mavo_hal_i2c_init(void);

void mavo_hal_i2c_acquire(const MavoHalI2cBusHandle* handle);
void mavo_hal_i2c_release(const MavoHalI2cBusHandle* handle);

// Sizes above 255 are split internally, and the timeout covers the whole transfer. The data
// pointer must not be NULL.
bool mavo_hal_i2c_tx_ext(const MavoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                         size_t size, MavoHalI2cBegin begin, MavoHalI2cEnd end, uint32_t timeout);
bool mavo_hal_i2c_rx_ext(const MavoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                         size_t size, MavoHalI2cBegin begin, MavoHalI2cEnd end, uint32_t timeout);
bool mavo_hal_i2c_tx(const MavoHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout);
bool mavo_hal_i2c_rx(const MavoHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size,
                     uint32_t timeout);
// Two transfers with a stop between them; each gets the full timeout.
bool mavo_hal_i2c_trx(const MavoHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout);
bool mavo_hal_i2c_read_reg_8(const MavoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data,
                             uint32_t timeout);
bool mavo_hal_i2c_read_mem(const MavoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data,
                           size_t len, uint32_t timeout);
bool mavo_hal_i2c_write_reg_8(const MavoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data,
                              uint32_t timeout);
// Sends the value high byte first.
bool mavo_hal_i2c_write_reg_16(const MavoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                               uint16_t data, uint32_t timeout);

#ifdef __cplusplus
}
#endif
