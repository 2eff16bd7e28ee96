#pragma once

// The SPI bus: a driver acquires its device's handle, transmits and releases it.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "targets/main_board/mavo_hal/mavo_hal_spi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// SPI1.
extern MavoHalSpiBus mavo_hal_spi_bus_1;
// The back display's panel on SPI1.
extern const MavoHalSpiBusHandle mavo_hal_spi_bus_handle_back_display;
// Master, transmit only, 8-bit frames, clock idle high, second edge, software slave select,
// most significant bit first, prescaler 2, no CRC.
extern const MavoHalSpiPreset mavo_hal_spi_preset_back_display;

void mavo_hal_spi_config_init_early(void);
void mavo_hal_spi_config_deinit_early(void);
void mavo_hal_spi_config_init(void);

void mavo_hal_spi_bus_init(MavoHalSpiBus* bus);
void mavo_hal_spi_bus_deinit(MavoHalSpiBus* bus);
void mavo_hal_spi_bus_handle_init(const MavoHalSpiBusHandle* handle);
void mavo_hal_spi_bus_handle_deinit(const MavoHalSpiBusHandle* handle);

void mavo_hal_spi_acquire(const MavoHalSpiBusHandle* handle);
void mavo_hal_spi_release(const MavoHalSpiBusHandle* handle);
// Waits for the end of transmission without a time limit; `timeout` is not used.
bool mavo_hal_spi_bus_tx(const MavoHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);

#ifdef __cplusplus
}
#endif
