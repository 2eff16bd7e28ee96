/*
 * Runs the SPI bus protocol and leaves the hardware steps to the callbacks stored in the bus and
 * in the device handle. A transfer is acquire, transmit, release; current_handle records the owner
 * in between and is changed only under the bus lock. The bus has to be initialised before its
 * first acquire, since init creates that lock.
 */
#include "targets/main_board/mavo_hal/mavo_hal_spi.h"

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"

#define TAG "MavoHalSpi"

void mavo_hal_spi_config_init_early(void) {
    mavo_hal_spi_bus_init(&mavo_hal_spi_bus_1);
    mavo_hal_spi_bus_handle_init(&mavo_hal_spi_bus_handle_back_display);
}

void mavo_hal_spi_config_deinit_early(void) {
    mavo_hal_spi_bus_handle_deinit(&mavo_hal_spi_bus_handle_back_display);
    mavo_hal_spi_bus_deinit(&mavo_hal_spi_bus_1);
}

void mavo_hal_spi_config_init(void) {
    MAVO_LOG_I(TAG, "Init OK");
}

void mavo_hal_spi_bus_init(MavoHalSpiBus* bus) {
    mavo_check(bus);
    bus->callback(bus, MavoHalSpiBusEventInit);
}

void mavo_hal_spi_bus_deinit(MavoHalSpiBus* bus) {
    mavo_check(bus);
    bus->callback(bus, MavoHalSpiBusEventDeinit);
}

void mavo_hal_spi_bus_handle_init(const MavoHalSpiBusHandle* handle) {
    mavo_check(handle);
    handle->callback(handle, MavoHalSpiBusHandleEventInit);
}

void mavo_hal_spi_bus_handle_deinit(const MavoHalSpiBusHandle* handle) {
    mavo_check(handle);
    handle->callback(handle, MavoHalSpiBusHandleEventDeinit);
}

// The lock comes first because it guards current_handle. The bus is activated before the device,
// whose callback writes the peripheral's registers.
void mavo_hal_spi_acquire(const MavoHalSpiBusHandle* handle) {
    mavo_check(handle);
    MavoHalSpiBus* bus = handle->bus;
    bus->callback(bus, MavoHalSpiBusEventLock);
    mavo_check(bus->current_handle == NULL);
    bus->current_handle = handle;
    bus->callback(bus, MavoHalSpiBusEventActivate);
    handle->callback(handle, MavoHalSpiBusHandleEventActivate);
}

// Undoes acquire in reverse order. Releasing a handle that does not own the bus is a crash.
void mavo_hal_spi_release(const MavoHalSpiBusHandle* handle) {
    mavo_check(handle);
    MavoHalSpiBus* bus = handle->bus;
    mavo_check(bus->current_handle == handle);
    handle->callback(handle, MavoHalSpiBusHandleEventDeactivate);
    bus->callback(bus, MavoHalSpiBusEventDeactivate);
    // Must be cleared before the unlock, or the next owner could find it set and crash in acquire.
    bus->current_handle = NULL;
    bus->callback(bus, MavoHalSpiBusEventUnlock);
}

bool mavo_hal_spi_bus_tx(const MavoHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    mavo_check(handle);
    mavo_check(handle->bus->current_handle == handle);
    mavo_check(buffer);
    mavo_check(size > 0);
    SPI_TypeDef* spi = handle->bus->spi;
    // One frame per byte access: a word write would pack four frames.
    Register8* data = (Register8*)&spi->TXDR;
    // The index advances only when the transmit FIFO has room, so the loop polls without skipping
    // a byte.
    for(size_t i = 0; i < size;) {
        if(spi->SR & SPI_SR_TXP) *data = buffer[i++];
    }
    // An empty FIFO is not enough: the last frame may still be shifting out, and release would
    // raise chip select in the middle of it.
    while(!(spi->SR & SPI_SR_TXC)) {
    }
    // Received data is not read here, so an overrun flag is cleared rather than left for the next
    // transfer.
    spi->IFCR = SPI_IFCR_OVRC;
    return true;
}
