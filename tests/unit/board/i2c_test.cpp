// The I2C bus against the I2C model with a register-file device on it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_device.h"
#include "platform/sim/core.h"
#include "platform/stm32u5/i2c_model.h"

namespace {

using board_device::on_thread;

constexpr uint8_t kAddress7 = 0x6B;
// The driver takes the address shifted left by one, 0xD6 here, while the model's bus takes the
// 7-bit form.
constexpr uint8_t kAddress8 = kAddress7 << 1;

// A device with a register pointer: the first byte written selects it, reads run on from it.
class RegisterFile : public stm32u5::I2cDevice {
public:
    // Larger than the 300 bytes of the longest read, so that read does not wrap round.
    uint8_t registers[512] = {};
    size_t pointer = 0;
    // Set again by each start, so the first byte of a new write transaction selects a register
    // instead of being stored.
    bool first_write = true;
    // One entry per start ("Sw" or "Sr") and one per stop, "P" with the number of bytes read since
    // the last start.
    std::vector<std::string> trace;
    size_t reads_in_transfer = 0;

    bool start(bool read) override {
        trace.push_back(read ? "Sr" : "Sw");
        first_write = true;
        reads_in_transfer = 0;
        return true;
    }
    // Writing 0x20, 0x12, 0x34 points at 0x20 and stores 0x12 there and 0x34 at 0x21. The pointer
    // moves on after each stored byte and wraps at the end of the array.
    bool write(uint8_t byte) override {
        if(first_write) {
            pointer = byte;
            first_write = false;
        } else {
            registers[pointer++ % sizeof(registers)] = byte;
        }
        return true;
    }
    // Uses the pointer left by the preceding write transaction, which is how a register read finds
    // its place.
    uint8_t read() override {
        reads_in_transfer++;
        return registers[pointer++ % sizeof(registers)];
    }
    void stop() override { trace.push_back("P" + std::to_string(reads_in_transfer)); }
};

RegisterFile* device;

// Resets the one static device, so its address stays valid for the bus. Call it before using
// `device`.
void attach_device() {
    static RegisterFile file;
    file = RegisterFile();
    // Each register holds the low byte of its own number, so register 256 reads as 0 again.
    for(size_t i = 0; i < sizeof(file.registers); i++) file.registers[i] = uint8_t(i);
    device = &file;
    stm32u5::i2c_bus(uint32_t(uintptr_t(I2C1))).attach(kAddress7, device);
}

TEST(I2c, RegisterAccessOnTheChargerHandle) {
    auto r = on_thread([] {
        attach_device();
        mavo_hal_i2c_acquire(&mavo_hal_i2c_handle_1);
        EXPECT_TRUE(mavo_hal_i2c_write_reg_8(&mavo_hal_i2c_handle_1, kAddress8, 0x10, 0xA5, 10));
        EXPECT_EQ(device->registers[0x10], 0xA5);
        // The high byte goes out first, into the lower register.
        EXPECT_TRUE(mavo_hal_i2c_write_reg_16(&mavo_hal_i2c_handle_1, kAddress8, 0x20, 0x1234, 10));
        EXPECT_EQ(device->registers[0x20], 0x12);
        EXPECT_EQ(device->registers[0x21], 0x34);
        uint8_t value = 0;
        EXPECT_TRUE(mavo_hal_i2c_read_reg_8(&mavo_hal_i2c_handle_1, kAddress8, 0x10, &value, 10));
        EXPECT_EQ(value, 0xA5);
        // Adding 2 to the shifted address gives the next 7-bit address, 0x6C; adding 1 would only
        // touch the read/write bit.
        EXPECT_FALSE(mavo_hal_i2c_read_reg_8(&mavo_hal_i2c_handle_1, kAddress8 + 2, 0x10, &value, 10))
            << "nobody answers that address";
        mavo_hal_i2c_release(&mavo_hal_i2c_handle_1);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(I2c, LongReadIsSentInPiecesOf255WithReload) {
    auto r = on_thread([] {
        attach_device();
        mavo_hal_i2c_acquire(&mavo_hal_i2c_handle_1);
        std::vector<uint8_t> data(300);
        // The controller's byte counter has 8 bits, so 300 bytes go as 255 and then 45.
        EXPECT_TRUE(mavo_hal_i2c_read_mem(&mavo_hal_i2c_handle_1, kAddress8, 0, data.data(), data.size(), 50));
        for(size_t i = 0; i < data.size(); i++) ASSERT_EQ(data[i], uint8_t(i)) << i;
        // One write transaction for the address, then one read of all 300 bytes: a reload is no stop.
        EXPECT_EQ(device->trace, (std::vector<std::string>{"Sw", "P0", "Sr", "P300"}));
        mavo_hal_i2c_release(&mavo_hal_i2c_handle_1);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(I2c, BusyBusTimesOut) {
    auto r = on_thread([] {
        attach_device();
        // The bus stays busy for the whole test, so the transfer can only end by its timeout of
        // 20.
        stm32u5::i2c_bus(uint32_t(uintptr_t(I2C1))).set_stuck(true);
        mavo_hal_i2c_acquire(&mavo_hal_i2c_handle_1);
        uint32_t start = mavo_get_tick();
        const uint8_t byte = 0;
        EXPECT_FALSE(mavo_hal_i2c_tx(&mavo_hal_i2c_handle_1, kAddress8, &byte, 1, 20));
        EXPECT_GE(mavo_get_tick() - start, 20u);
        mavo_hal_i2c_release(&mavo_hal_i2c_handle_1);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(I2c, SecondThreadWaitsForTheHandle) {
    static std::vector<std::string> order;
    twin::Options options;
    // Should the handle not be passed on, the join would wait for good; the deadline turns that
    // into a failed test.
    options.deadline = 5 * sim::kSecond;
    auto r = on_thread(
        [] {
        attach_device();
        order.clear();
        mavo_hal_i2c_acquire(&mavo_hal_i2c_handle_1);
        static std::function<void()> other = [] {
            mavo_hal_i2c_acquire(&mavo_hal_i2c_handle_1);
            order.push_back("other");
            mavo_hal_i2c_release(&mavo_hal_i2c_handle_1);
        };
        MavoThread* thread = mavo_thread_alloc_ex(
            "Other", 8192,
            [](void*) -> int32_t {
                other();
                return 0;
            },
            nullptr);
        // The higher priority lets the other thread run as soon as it is started, up to its
        // acquire. If acquire did not block there, "other" would be noted before "first".
        mavo_thread_set_priority(thread, MavoThreadPriorityHigh);
        mavo_thread_start(thread);
        order.push_back("first");
        mavo_hal_i2c_release(&mavo_hal_i2c_handle_1);
        mavo_thread_join(thread);
        EXPECT_EQ(order, (std::vector<std::string>{"first", "other"}));
        mavo_thread_free(thread);
        },
        true, true, options);
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(I2c, MisuseCrashes) {
    // In order: a transfer without holding the handle, a transfer with a timeout of zero, and a
    // release without an acquire.
    const std::function<void()> cases[] = {
        [] {
            const uint8_t byte = 0;
            mavo_hal_i2c_tx(&mavo_hal_i2c_handle_1, kAddress8, &byte, 1, 10);
        },
        [] {
            mavo_hal_i2c_acquire(&mavo_hal_i2c_handle_1);
            const uint8_t byte = 0;
            mavo_hal_i2c_tx(&mavo_hal_i2c_handle_1, kAddress8, &byte, 1, 0);
        },
        [] { mavo_hal_i2c_release(&mavo_hal_i2c_handle_1); },
    };
    for(const auto& body : cases) {
        auto r = on_thread([&body] {
            body();
            ADD_FAILURE() << "returned";
        });
        EXPECT_TRUE(r.halted());
        EXPECT_EQ(r.crash_message, "mavo_check failed");
    }
}

}  // namespace
