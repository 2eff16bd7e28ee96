/*
 * Gates clocks and drives resets for the APB peripherals, either all at once through
 * whole-register writes or one at a time through a table lookup. A single peripheral is resolved
 * to its enable register, reset register and bit, then changed inside a critical section. Nothing
 * counts users: one disable switches the peripheral off for everyone.
 */
#include "targets/main_board/mavo_hal/mavo_hal_bus.h"

#include "lib/mavo/core/check.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"

typedef struct {
    Register32* enable;
    Register32* reset;
    // One mask serves both registers, as a peripheral has the same position in each.
    uint32_t bit;
} BusPeripheral;

static BusPeripheral bus_peripheral(MavoHalBus bus) {
    // MavoHalBusMAX is the number of rows, so it is itself out of range.
    mavo_check(bus < MavoHalBusMAX);
    // The enumerator is the row index, so rows must keep the order of MavoHalBus. MavoHalBusI2C1,
    // for example, is 6 and picks the seventh row.
    const BusPeripheral peripherals[MavoHalBusMAX] = {
        {&RCC->APB2ENR, &RCC->APB2RSTR, RCC_APB2ENR_USART1EN},
        {&RCC->APB1ENR1, &RCC->APB1RSTR1, RCC_APB1ENR1_USART2EN},
        {&RCC->APB1ENR1, &RCC->APB1RSTR1, RCC_APB1ENR1_USART3EN},
        {&RCC->APB1ENR1, &RCC->APB1RSTR1, RCC_APB1ENR1_UART4EN},
        {&RCC->APB1ENR1, &RCC->APB1RSTR1, RCC_APB1ENR1_UART5EN},
        {&RCC->APB1ENR1, &RCC->APB1RSTR1, RCC_APB1ENR1_USART6EN},
        {&RCC->APB1ENR1, &RCC->APB1RSTR1, RCC_APB1ENR1_I2C1EN},
        {&RCC->APB2ENR, &RCC->APB2RSTR, RCC_APB2ENR_SPI1EN},
        {&RCC->APB2ENR, &RCC->APB2RSTR, RCC_APB2ENR_SAI1EN},
        {&RCC->APB3ENR, &RCC->APB3RSTR, RCC_APB3ENR_RTCAPBEN},
        {&RCC->APB3ENR, &RCC->APB3RSTR, RCC_APB3ENR_SYSCFGEN},
    };
    return peripherals[bus];
}

// The four APB enable registers and their reset registers.
static Register32* bus_apb_enables(size_t index) {
    Register32* const registers[] = {&RCC->APB1ENR1, &RCC->APB1ENR2, &RCC->APB2ENR, &RCC->APB3ENR};
    return registers[index];
}

// Index order must match bus_apb_enables, since the loops below use one index for both.
static Register32* bus_apb_resets(size_t index) {
    Register32* const registers[] = {&RCC->APB1RSTR1, &RCC->APB1RSTR2, &RCC->APB2RSTR, &RCC->APB3RSTR};
    return registers[index];
}

#define BUS_APB_REGISTERS 4u

void mavo_hal_bus_init_early(void) {
    MAVO_CRITICAL_ENTER();
    for(size_t i = 0; i < BUS_APB_REGISTERS; i++) {
        *bus_apb_enables(i) = 0;
        *bus_apb_resets(i) = 0xFFFFFFFFu;
    }
    MAVO_CRITICAL_EXIT();
}

void mavo_hal_bus_deinit_early(void) {
    MAVO_CRITICAL_ENTER();
    for(size_t i = 0; i < BUS_APB_REGISTERS; i++) {
        *bus_apb_enables(i) = 0xFFFFFFFFu;
        *bus_apb_resets(i) = 0;
    }
    MAVO_CRITICAL_EXIT();
}

void mavo_hal_bus_enable(MavoHalBus bus) {
    BusPeripheral peripheral = bus_peripheral(bus);
    // These registers are shared by many peripherals; an interrupt changing another bit in the
    // middle of a read-modify-write would have its change overwritten.
    MAVO_CRITICAL_ENTER();
    *peripheral.reset &= ~(uint32_t)peripheral.bit;
    *peripheral.enable |= peripheral.bit;
    MAVO_CRITICAL_EXIT();
}

void mavo_hal_bus_disable(MavoHalBus bus) {
    BusPeripheral peripheral = bus_peripheral(bus);
    MAVO_CRITICAL_ENTER();
    *peripheral.enable &= ~(uint32_t)peripheral.bit;
    *peripheral.reset |= peripheral.bit;
    MAVO_CRITICAL_EXIT();
}

bool mavo_hal_bus_is_enabled(MavoHalBus bus) {
    BusPeripheral peripheral = bus_peripheral(bus);
    return (*peripheral.enable & peripheral.bit) != 0;
}
