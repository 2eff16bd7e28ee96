/*
 * Runs blocking I2C transfers on a bus that the caller has acquired. Acquire and release send
 * events to the callbacks of the bus and the handle, which do the locking, clock and pin work. The
 * read, write and register helpers all end in i2c_transfer, which polls the controller's flags
 * against a deadline. A failed transfer returns false and leaves the bus acquired, so the caller
 * still has to release it.
 */
#include "targets/main_board/mavo_hal/mavo_hal_i2c.h"

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "lib/mavo/core/log.h"

#define TAG "MavoHalI2c"
#define I2C_PIECE_MAX 255u

// Has to run before the first acquire, because this event creates the mutex that the lock event
// takes.
void mavo_hal_i2c_init_early(void) {
    mavo_hal_i2c_bus_1.callback(&mavo_hal_i2c_bus_1, MavoHalI2cBusEventInit);
}

void mavo_hal_i2c_deinit_early(void) {
    mavo_hal_i2c_bus_1.callback(&mavo_hal_i2c_bus_1, MavoHalI2cBusEventDeinit);
}

void mavo_hal_i2c_init(void) {
    MAVO_LOG_I(TAG, "Init OK");
}

void mavo_hal_i2c_acquire(const MavoHalI2cBusHandle* handle) {
    mavo_check(handle);
    MavoHalI2cBus* bus = handle->bus;
    // The lock comes first, so that current_handle changes only in the hands of the lock's owner.
    bus->callback(bus, MavoHalI2cBusEventLock);
    mavo_check(bus->current_handle == NULL);
    bus->current_handle = handle;
    // The bus event turns the controller's clock on, which the register writes in the handle's
    // event depend on.
    bus->callback(bus, MavoHalI2cBusEventActivate);
    handle->callback(handle, MavoHalI2cBusHandleEventActivate);
}

// Undoes the acquire in reverse order. A handle other than the current one fails the check.
// current_handle is cleared before the unlock, so the next owner finds it NULL.
void mavo_hal_i2c_release(const MavoHalI2cBusHandle* handle) {
    mavo_check(handle);
    MavoHalI2cBus* bus = handle->bus;
    mavo_check(bus->current_handle == handle);
    handle->callback(handle, MavoHalI2cBusHandleEventDeactivate);
    bus->callback(bus, MavoHalI2cBusEventDeactivate);
    bus->current_handle = NULL;
    bus->callback(bus, MavoHalI2cBusEventUnlock);
}

typedef struct {
    uint32_t start;
    uint32_t timeout;
} I2cDeadline;

static bool i2c_deadline_passed(const I2cDeadline* deadline) {
    // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32
    // ticks. A timeout of 0 has passed at once.
    return mavo_get_tick() - deadline->start >= deadline->timeout;
}

// CR2 end mode of the last piece.
static const uint32_t i2c_end_mode[] = {I2C_CR2_AUTOEND, 0u, I2C_CR2_RELOAD};

// One transfer in pieces of at most 255 bytes; `tx` or `rx` gives the direction.
static bool i2c_transfer(const MavoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* tx,
                         uint8_t* rx, size_t size, MavoHalI2cBegin begin, MavoHalI2cEnd end, uint32_t timeout) {
    mavo_check(handle);
    mavo_check(handle->bus->current_handle == handle);
    mavo_check((uint32_t)begin <= MavoHalI2cBeginResume && (uint32_t)end <= MavoHalI2cEndPause);
    I2C_TypeDef* i2c = handle->bus->i2c;
    // One deadline covers the wait for the bus and all the pieces together.
    I2cDeadline deadline = {mavo_get_tick(), timeout};

    // A resumed transfer goes on while the bus is still held from the part before, so a busy bus
    // is expected there.
    if(begin != MavoHalI2cBeginResume) {
        while(i2c->ISR & I2C_ISR_BUSY) {
            if(i2c_deadline_passed(&deadline)) return false;
        }
    }

    bool ok = true;
    bool first = true;
    size_t remaining = size;
    // The body runs at least once, so a size of 0 still issues one piece with no data bytes.
    do {
        // The byte count field has eight bits: 600 bytes go as 255, 255 and 90.
        size_t piece = remaining > I2C_PIECE_MAX ? I2C_PIECE_MAX : remaining;
        remaining -= piece;
        uint32_t cr2 = ((uint32_t)address & I2C_CR2_SADD) | (ten_bit ? I2C_CR2_ADD10 : 0u) |
                       ((uint32_t)piece << I2C_CR2_NBYTES_Pos) | (rx ? I2C_CR2_RD_WRN : 0u);
        // RELOAD keeps the transfer open between pieces; only the last piece takes the caller's
        // end mode.
        cr2 |= remaining > 0 ? I2C_CR2_RELOAD : i2c_end_mode[end];
        // Later pieces carry on the same transfer, so they must not send another start.
        if(first && begin != MavoHalI2cBeginResume) {
            cr2 |= I2C_CR2_START;
            if(rx && ten_bit && begin == MavoHalI2cBeginRestart) cr2 |= I2C_CR2_HEAD10R;
        }
        i2c->CR2 = cr2;
        first = false;

        size_t moved = 0;
        while(moved < piece) {
            // Each pass works on one reading of the flags. A waiting byte is served before the
            // stop flag is considered, so a byte received just before the stop is still read.
            uint32_t isr = i2c->ISR;
            if(tx && (isr & I2C_ISR_TXIS)) {
                i2c->TXDR = tx[moved++];
            } else if(rx && (isr & I2C_ISR_RXNE)) {
                rx[moved++] = (uint8_t)i2c->RXDR;
            } else if((isr & I2C_ISR_STOPF) && !(isr & (I2C_ISR_TC | I2C_ISR_TCR))) {
                // The transfer stopped before the piece was complete, so moved stays short and the
                // result is false.
                break;
            } else if(i2c_deadline_passed(&deadline)) {
                break;
            }
        }
        if(tx) tx += moved;
        if(rx) rx += moved;
        ok = moved == piece;
        // Waits for the end of the piece: STOPF after AUTOEND, TCR after RELOAD, TC when neither
        // is set.
        while(ok && !(i2c->ISR & (I2C_ISR_STOPF | I2C_ISR_TC | I2C_ISR_TCR))) {
            if(i2c_deadline_passed(&deadline)) ok = false;
        }
        // Left set, the stop flag would cut short the waits of the next transfer.
        i2c->ICR = I2C_ICR_STOPCF;
    } while(ok && remaining > 0);
    return ok;
}

bool mavo_hal_i2c_tx_ext(const MavoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                         size_t size, MavoHalI2cBegin begin, MavoHalI2cEnd end, uint32_t timeout) {
    mavo_check(data);
    return i2c_transfer(handle, address, ten_bit, data, NULL, size, begin, end, timeout);
}

bool mavo_hal_i2c_rx_ext(const MavoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                         size_t size, MavoHalI2cBegin begin, MavoHalI2cEnd end, uint32_t timeout) {
    mavo_check(data);
    return i2c_transfer(handle, address, ten_bit, NULL, data, size, begin, end, timeout);
}

bool mavo_hal_i2c_tx(const MavoHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout) {
    // The _ext functions accept 0, but the first wait would then time out at once.
    mavo_check(timeout > 0);
    return mavo_hal_i2c_tx_ext(handle, address, false, data, size, MavoHalI2cBeginStart, MavoHalI2cEndStop,
                               timeout);
}

bool mavo_hal_i2c_rx(const MavoHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size,
                     uint32_t timeout) {
    mavo_check(timeout > 0);
    return mavo_hal_i2c_rx_ext(handle, address, false, data, size, MavoHalI2cBeginStart, MavoHalI2cEndStop,
                               timeout);
}

bool mavo_hal_i2c_trx(const MavoHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    // The write ends with a stop and the read begins with a new start. Each has the full timeout,
    // so the call can take about twice as long. A failed write skips the read.
    return mavo_hal_i2c_tx(handle, address, tx_data, tx_size, timeout) &&
           mavo_hal_i2c_rx(handle, address, rx_data, rx_size, timeout);
}

bool mavo_hal_i2c_read_reg_8(const MavoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data,
                             uint32_t timeout) {
    return mavo_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, data, 1, timeout);
}

bool mavo_hal_i2c_read_mem(const MavoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data,
                           size_t len, uint32_t timeout) {
    return mavo_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout);
}

bool mavo_hal_i2c_write_reg_8(const MavoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data,
                              uint32_t timeout) {
    // Register address and value go out in a single write, with no stop between them.
    const uint8_t bytes[] = {reg_addr, data};
    return mavo_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}

bool mavo_hal_i2c_write_reg_16(const MavoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                               uint16_t data, uint32_t timeout) {
    // High byte first: 0x1234 follows the register address as 0x12, 0x34.
    const uint8_t bytes[] = {reg_addr, (uint8_t)(data >> 8), (uint8_t)(data & 0xFFu)};
    return mavo_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}
