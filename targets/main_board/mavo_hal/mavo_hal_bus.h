#pragma once

// Peripheral bus clocks and resets.

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    MavoHalBusUSART1,
    MavoHalBusUSART2,
    MavoHalBusUSART3,
    MavoHalBusUART4,
    MavoHalBusUART5,
    MavoHalBusUSART6,
    MavoHalBusI2C1,
    MavoHalBusSPI1,
    MavoHalBusSAI1,
    MavoHalBusRTCAPB,
    MavoHalBusSYSCFG,
    MavoHalBusMAX,
} MavoHalBus;

// Every APB peripheral's clock off and held in reset.
void mavo_hal_bus_init_early(void);
// Every APB peripheral's clock on and out of reset.
void mavo_hal_bus_deinit_early(void);

// Releases the reset and switches the clock on.
void mavo_hal_bus_enable(MavoHalBus bus);
// Holds the peripheral in reset with its clock off.
void mavo_hal_bus_disable(MavoHalBus bus);
bool mavo_hal_bus_is_enabled(MavoHalBus bus);

#ifdef __cplusplus
}
#endif
