/*
 * Describes an SPI bus that device handles share. A bus holds its SPI registers, an event callback
 * and a pointer to one handle; a handle names its bus, its own callback and its four pins. Bus and
 * handle have separate event sets, and a callback is told which object and which event it is
 * called for.
 */
#pragma once

#include <stdint.h>

#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "targets/main_board/mavo_hal/mavo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declared ahead because the callback types take pointers to these structs, which also point at
// each other.
typedef struct MavoHalSpiBus MavoHalSpiBus;
typedef struct MavoHalSpiBusHandle MavoHalSpiBusHandle;

typedef enum {
    MavoHalSpiBusEventInit = 0,
    MavoHalSpiBusEventDeinit = 1,
    MavoHalSpiBusEventLock = 2,
    MavoHalSpiBusEventUnlock = 3,
    MavoHalSpiBusEventActivate = 4,
    MavoHalSpiBusEventDeactivate = 5,
} MavoHalSpiBusEvent;

typedef void (*MavoHalSpiBusEventCallback)(MavoHalSpiBus* bus, MavoHalSpiBusEvent event);

struct MavoHalSpiBus {
    SPI_TypeDef* spi;
    MavoHalSpiBusEventCallback callback;
    const MavoHalSpiBusHandle* current_handle;
};

typedef enum {
    MavoHalSpiBusHandleEventInit = 0,
    MavoHalSpiBusHandleEventDeinit = 1,
    MavoHalSpiBusHandleEventActivate = 2,
    MavoHalSpiBusHandleEventDeactivate = 3,
} MavoHalSpiBusHandleEvent;

typedef void (*MavoHalSpiBusHandleEventCallback)(const MavoHalSpiBusHandle* handle, MavoHalSpiBusHandleEvent event);

struct MavoHalSpiBusHandle {
    MavoHalSpiBus* bus;
    MavoHalSpiBusHandleEventCallback callback;
    const GpioPin* miso;
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

// A device's settings of the SPI block.
typedef struct {
    uint32_t cfg1;
    uint32_t cfg2;
} MavoHalSpiPreset;

#ifdef __cplusplus
}
#endif
