#pragma once

// The U(S)ART driver. Clients get a handle from the serial control (mavo_hal_serial_control.h);
// every call on a NULL handle or a port that is not initialised is a crash.

#include <stddef.h>
#include <stdint.h>

#include "targets/main_board/mavo_hal/mavo_hal_serial_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAVO_HAL_SERIAL_BAUD_MIN 10u
#define MAVO_HAL_SERIAL_BAUD_MAX 20000000u

// Initialising a port twice is a crash.
void mavo_hal_serial_init(MavoHalSerialHandle* handle, uint32_t baud_rate);
void mavo_hal_serial_deinit(MavoHalSerialHandle* handle);
bool mavo_hal_serial_is_initialized(MavoHalSerialHandle* handle);

void mavo_hal_serial_set_baud_rate(MavoHalSerialHandle* handle, uint32_t baud);
uint32_t mavo_hal_serial_get_baud_rate(MavoHalSerialHandle* handle);
bool mavo_hal_serial_is_baud_rate_supported(MavoHalSerialHandle* handle, uint32_t baud);
// True unless the peripheral reports a detection error (a timeout also returns true).
bool mavo_hal_serial_set_auto_baud_rate(MavoHalSerialHandle* handle, MavoHalSerialAutoBaudMode mode,
                                        uint32_t timeout_ms);
void mavo_hal_serial_set_config(MavoHalSerialHandle* handle, MavoHalSerialConfigDataBits data_bits,
                                MavoHalSerialConfigParity parity, MavoHalSerialConfigStopBits stop_bits);
// Applied only on a port with both RTS and CTS pins.
void mavo_hal_serial_set_hw_flow_control(MavoHalSerialHandle* handle, MavoHalSerialHwFlowControl flow_control);
// Receive callbacks run in interrupt context.
void mavo_hal_serial_set_callback(MavoHalSerialHandle* handle, MavoHalSerialTxCallback tx_callback,
                                  MavoHalSerialRxCallback rx_callback, void* context);

// The bytes written into the transmit FIFO before `timeout_ms` ran out (MavoWaitForever: no limit).
size_t mavo_hal_serial_tx(MavoHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms);
// Waits until every byte written has left the line.
void mavo_hal_serial_tx_wait_complete(MavoHalSerialHandle* handle);
bool mavo_hal_serial_rx_available(MavoHalSerialHandle* handle);
uint8_t mavo_hal_serial_rx(MavoHalSerialHandle* handle);

void mavo_hal_serial_async_rx_start(MavoHalSerialHandle* handle, bool report_errors);
void mavo_hal_serial_async_rx_stop(MavoHalSerialHandle* handle);

void mavo_hal_serial_clear(MavoHalSerialHandle* handle, MavoHalSerialDirection direction);
void mavo_hal_serial_suspend(MavoHalSerialHandle* handle);
void mavo_hal_serial_resume(MavoHalSerialHandle* handle);

#ifdef __cplusplus
}
#endif
