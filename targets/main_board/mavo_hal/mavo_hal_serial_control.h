#pragma once

// Who owns which serial port. The log port is detached while someone else holds it and
// re-attached when it is released. Every call is served by the control's own thread.

#include <stdbool.h>
#include <stdint.h>

#include "targets/main_board/mavo_hal/mavo_hal_serial_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAVO_HAL_SERIAL_LOG_BAUD_MIN 9600u
#define MAVO_HAL_SERIAL_LOG_BAUD_MAX 4000000u

void mavo_hal_serial_control_init(void);
// Stops the control's thread once the requests before this one are served.
void mavo_hal_serial_control_deinit(void);
// NULL while the port is in use.
MavoHalSerialHandle* mavo_hal_serial_control_acquire(MavoHalSerialId serial_id);
void mavo_hal_serial_control_release(MavoHalSerialHandle* handle);
bool mavo_hal_serial_control_is_busy(MavoHalSerialId serial_id);
// MavoHalSerialIdMax: no log port.
void mavo_hal_serial_control_set_logging_config(MavoHalSerialId serial_id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
