/*
 * Supplies the hardware side of SPI1 and of the back display on it, as the event callbacks that
 * the generic SPI code calls. The bus callback owns the mutex and switches the peripheral on and
 * off; the device callback sets up the pins, loads the preset and drives chip select.
 */
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/mutex.h"
#include "targets/main_board/mavo_hal/mavo_hal_bus.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"
#include "targets/main_board/mavo_hal/mavo_hal_spi.h"

// The register field holds the frame length minus one, so 7 gives 8 bits.
#define SPI_DATA_SIZE_8 7u
#define SPI_COMM_TRANSMIT_ONLY 1u

const MavoHalSpiPreset mavo_hal_spi_preset_back_display = {
    .cfg1 = (SPI_DATA_SIZE_8 << SPI_CFG1_DSIZE_Pos) | (0u << SPI_CFG1_MBR_Pos),
    .cfg2 = SPI_CFG2_MASTER | (SPI_COMM_TRANSMIT_ONLY << SPI_CFG2_COMM_Pos) | SPI_CFG2_CPOL | SPI_CFG2_CPHA |
            SPI_CFG2_SSM,
};

// Exists between the bus init and deinit events and is NULL outside them. A thread must release
// the bus before acquiring it again.
static MavoMutex* spi_bus_1_mutex;

static void spi_bus_1_event(MavoHalSpiBus* bus, MavoHalSpiBusEvent event) {
    (void)bus;
    switch(event) {
    case MavoHalSpiBusEventInit:
        spi_bus_1_mutex = mavo_mutex_alloc(MavoMutexTypeNormal);
        break;
    case MavoHalSpiBusEventDeinit:
        mavo_mutex_free(spi_bus_1_mutex);
        spi_bus_1_mutex = NULL;
        break;
    case MavoHalSpiBusEventLock:
        mavo_check(mavo_mutex_acquire(spi_bus_1_mutex, MavoWaitForever) == MavoStatusOk);
        break;
    case MavoHalSpiBusEventUnlock:
        mavo_check(mavo_mutex_release(spi_bus_1_mutex) == MavoStatusOk);
        break;
    case MavoHalSpiBusEventActivate:
        mavo_hal_bus_enable(MavoHalBusSPI1);
        break;
    case MavoHalSpiBusEventDeactivate:
        mavo_hal_bus_disable(MavoHalBusSPI1);
        break;
    }
}

MavoHalSpiBus mavo_hal_spi_bus_1 = {
    .spi = SPI1,
    .callback = spi_bus_1_event,
    .current_handle = NULL,
};

static void spi_back_display_event(const MavoHalSpiBusHandle* handle, MavoHalSpiBusHandleEvent event) {
    SPI_TypeDef* spi = handle->bus->spi;
    switch(event) {
    case MavoHalSpiBusHandleEventInit:
        // The level is set before the pin becomes an output, so that the active-low chip select
        // does not start out selecting the panel.
        mavo_hal_gpio_write(handle->cs, true);
        mavo_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedVeryHigh);
        mavo_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn5);
        mavo_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn5);
        break;
    case MavoHalSpiBusHandleEventDeinit:
        mavo_hal_gpio_write(handle->cs, true);
        mavo_hal_gpio_init_simple(handle->cs, GpioModeAnalog);
        break;
    case MavoHalSpiBusHandleEventActivate:
        // The configuration registers are written while the peripheral is disabled, because
        // enabling it locks their settings.
        spi->CFG1 = mavo_hal_spi_preset_back_display.cfg1;
        spi->CFG2 = mavo_hal_spi_preset_back_display.cfg2;
        // With software slave select, SSI stands in for the select input. It must be high before
        // SPE is set, or the master would see a mode fault.
        spi->CR1 = SPI_CR1_SSI;
        spi->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
        // The transfer start bit takes effect only on an enabled peripheral, hence a separate
        // write after SPE.
        spi->CR1 = SPI_CR1_SSI | SPI_CR1_SPE | SPI_CR1_CSTART;
        // Selected last, once the clock line has its idle level, so the panel does not take the
        // setup for a clock edge.
        mavo_hal_gpio_write(handle->cs, false);
        break;
    case MavoHalSpiBusHandleEventDeactivate:
        // Deselected before the peripheral is disabled, so the panel ignores what the clock and
        // data lines do afterwards. The bus callback cuts off SPI1 only after this.
        mavo_hal_gpio_write(handle->cs, true);
        spi->CR1 &= ~(uint32_t)SPI_CR1_SPE;
        break;
    }
}

const MavoHalSpiBusHandle mavo_hal_spi_bus_handle_back_display = {
    .bus = &mavo_hal_spi_bus_1,
    .callback = spi_back_display_event,
    .miso = NULL,
    .mosi = &gpio_back_display_spi_sdin,
    .sck = &gpio_back_display_spi_sclk,
    .cs = &gpio_back_display_cs,
};
