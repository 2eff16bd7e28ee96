#pragma once

// A peripheral register as the firmware sees it. On the device a block of these is the
// peripheral itself; on the twin every read and write is handed to the peripheral's model, so
// the firmware's register-level sequences run unchanged. Each proxy has the register's width,
// which keeps block layouts and offsets true. A read or a write is a point at which a pending
// interrupt may be taken.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t chip_register_read32(const volatile void* address);
void chip_register_write32(volatile void* address, uint32_t value);
uint16_t chip_register_read16(const volatile void* address);
void chip_register_write16(volatile void* address, uint16_t value);
uint8_t chip_register_read8(const volatile void* address);
void chip_register_write8(volatile void* address, uint8_t value);

#ifdef __cplusplus
}

#define CHIP_REGISTER_PROXY(Name, Type, read, write)                                  \
    class Name {                                                                      \
    public:                                                                           \
        Name(const Name&) = delete;                                                   \
        operator Type() const { return read(this); }                                  \
        Name& operator=(Type value) {                                                 \
            write(this, value);                                                       \
            return *this;                                                             \
        }                                                                             \
        Name& operator=(const Name& other) { return *this = Type(other); }            \
        Name& operator|=(Type bits) { return *this = Type(read(this) | bits); }       \
        Name& operator&=(Type bits) { return *this = Type(read(this) & bits); }       \
        Name& operator^=(Type bits) { return *this = Type(read(this) ^ bits); }       \
                                                                                      \
    private:                                                                          \
        [[maybe_unused]] Type storage_;                                               \
    }

CHIP_REGISTER_PROXY(Register32, uint32_t, chip_register_read32, chip_register_write32);
CHIP_REGISTER_PROXY(Register16, uint16_t, chip_register_read16, chip_register_write16);
CHIP_REGISTER_PROXY(Register8, uint8_t, chip_register_read8, chip_register_write8);

#undef CHIP_REGISTER_PROXY

static_assert(sizeof(Register32) == 4 && sizeof(Register16) == 2 && sizeof(Register8) == 1);

#endif
