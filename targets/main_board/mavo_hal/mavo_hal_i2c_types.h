/*
 * Separates the generic I2C code from the board's wiring: a bus and a handle each carry a callback
 * that is driven by events. Several handles can point to one bus, which records the one that holds
 * it.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "lib/mavo/core/mutex.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MavoHalI2cBus MavoHalI2cBus;
typedef struct MavoHalI2cBusHandle MavoHalI2cBusHandle;

typedef enum {
    MavoHalI2cBusEventInit = 0,
    MavoHalI2cBusEventDeinit = 1,
    MavoHalI2cBusEventLock = 2,
    MavoHalI2cBusEventUnlock = 3,
    MavoHalI2cBusEventActivate = 4,
    MavoHalI2cBusEventDeactivate = 5,
} MavoHalI2cBusEvent;

typedef void (*MavoHalI2cBusEventCallback)(MavoHalI2cBus* bus, MavoHalI2cBusEvent event);

struct MavoHalI2cBus {
    I2C_TypeDef* i2c;
    /* NULL while no handle is acquired. */
    const MavoHalI2cBusHandle* current_handle;
    MavoHalI2cBusEventCallback callback;
};

typedef enum {
    MavoHalI2cBusHandleEventActivate = 0,
    MavoHalI2cBusHandleEventDeactivate = 1,
} MavoHalI2cBusHandleEvent;

typedef void (*MavoHalI2cBusHandleEventCallback)(const MavoHalI2cBusHandle* handle, MavoHalI2cBusHandleEvent event);

struct MavoHalI2cBusHandle {
    MavoHalI2cBus* bus;
    MavoHalI2cBusHandleEventCallback callback;
};

typedef enum {
    MavoHalI2cBeginStart = 0,
    MavoHalI2cBeginRestart = 1,
    /* Sends no start condition and does not wait for the bus to be free. */
    MavoHalI2cBeginResume = 2,
} MavoHalI2cBegin;

/* The values index i2c_end_mode, so the order must match that table. */
typedef enum {
    MavoHalI2cEndStop = 0,
    MavoHalI2cEndAwaitRestart = 1,
    MavoHalI2cEndPause = 2,
} MavoHalI2cEnd;

#ifdef __cplusplus
}
#endif
