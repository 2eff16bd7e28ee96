// The internal flash driver against the flash interface's model.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board_device.h"
#include "platform/sim/memory.h"
#include "platform/stm32u5/flash_model.h"

namespace {

using board_device::before_kernel;

constexpr uint32_t kPageSize = 8192;

// Looks straight into the simulated flash array, so checks do not depend on the driver under test.
const uint8_t* page_memory(unsigned page) {
    return sim::flash() + size_t(page) * kPageSize;
}

// Neighbouring bytes differ (3, 10, 17, ...), so data written one byte off or in the wrong order
// shows up in the comparison.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> data(size);
    for(size_t i = 0; i < size; i++) data[i] = uint8_t(i * 7 + 3);
    return data;
}

// A burst carries 128 bytes, and 8192 / 128 = 64 leaves no remainder for quad-words. The single
// page erase shows that programming a page erases it first.
TEST(Flash, FullPageIsSixtyFourBurstsAndNoQuadWords) {
    auto r = before_kernel([] {
        std::vector<uint8_t> data = pattern(kPageSize);
        mavo_hal_flash_program_page(5, data.data(), kPageSize);
        stm32u5::FlashCounts counts = stm32u5::flash_counts();
        EXPECT_EQ(counts.bursts, 64u);
        EXPECT_EQ(counts.quad_words, 0u);
        EXPECT_EQ(counts.page_erases, 1u);
        EXPECT_EQ(memcmp(page_memory(5), data.data(), kPageSize), 0);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

// A quad-word is 16 bytes: six hold 96 bytes, and the seventh holds the last 4 with 12 bytes of
// padding. The length is too short for a 128-byte burst.
TEST(Flash, HundredBytesAreSevenQuadWordsPaddedWithErasedBytes) {
    auto r = before_kernel([] {
        std::vector<uint8_t> data = pattern(100);
        // Leftovers of an earlier image must not survive in the padding.
        std::vector<uint8_t> old(kPageSize, 0x00);
        // The page starts as zeros, so an 0xFF found later can only come from the erase or the
        // padding.
        stm32u5::flash_load(3 * kPageSize, old.data(), old.size());
        mavo_hal_flash_program_page(3, data.data(), 100);
        stm32u5::FlashCounts counts = stm32u5::flash_counts();
        EXPECT_EQ(counts.bursts, 0u);
        EXPECT_EQ(counts.quad_words, 7u);
        EXPECT_EQ(memcmp(page_memory(3), data.data(), 100), 0);
        // Covers the 12 padding bytes up to offset 112 and then the untouched rest of the page.
        for(size_t i = 100; i < kPageSize; i++) ASSERT_EQ(page_memory(3)[i], 0xFF) << i;
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

// 300 bytes split into two bursts (256 bytes) and a tail of 44, which takes three quad-words: 16 +
// 16 + 12, the last one padded.
TEST(Flash, BurstsThenQuadWordsForTheTail) {
    auto r = before_kernel([] {
        std::vector<uint8_t> data = pattern(300);
        mavo_hal_flash_program_page(7, data.data(), 300);
        stm32u5::FlashCounts counts = stm32u5::flash_counts();
        EXPECT_EQ(counts.bursts, 2u);
        EXPECT_EQ(counts.quad_words, 3u);
        EXPECT_EQ(memcmp(page_memory(7), data.data(), 300), 0);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

// With 2048 KiB in two banks, each bank has 128 pages, so page 128 is the first of bank 2. A
// driver that dropped the bank selection would erase page 0 instead, which is why both pages are
// filled and checked.
TEST(Flash, PageOfBankTwoOnATwoMebibytePart) {
    auto r = before_kernel([] {
        stm32u5::flash_set_size_register(2048);
        std::vector<uint8_t> zeros(kPageSize, 0x00);
        stm32u5::flash_load(0, zeros.data(), zeros.size());
        stm32u5::flash_load(128 * kPageSize, zeros.data(), zeros.size());
        mavo_hal_flash_erase(128);
        EXPECT_EQ(page_memory(128)[0], 0xFF);
        EXPECT_EQ(page_memory(128)[kPageSize - 1], 0xFF);
        EXPECT_EQ(page_memory(0)[0], 0x00) << "page 0 of bank 1 must stay";
        EXPECT_EQ(stm32u5::flash_page_erase_count(128), 1u);
        // The end follows the size register: 0x08000000 + 2048 KiB = 0x08200000.
        EXPECT_EQ(mavo_hal_flash_get_free_end_address(), 0x08200000u);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Flash, StartUpClearsThePa15PullUpOption) {
    auto r = before_kernel([] {
        // Sets the option bit first, so that the start-up code has something to correct.
        stm32u5::flash_set_option_register(FLASH->OPTR | FLASH_OPTR_PA15_PUPEN);
        mavo_hal_flash_init();
        EXPECT_FALSE(FLASH->OPTR & FLASH_OPTR_PA15_PUPEN);
        EXPECT_EQ(stm32u5::flash_counts().option_programs, 1u);
        EXPECT_TRUE(FLASH->NSCR & FLASH_NSCR_LOCK) << "locked again";
        // Option bytes are programmed only when they differ from what is wanted, so a second
        // start-up must leave the count at 1.
        mavo_hal_flash_init();
        EXPECT_EQ(stm32u5::flash_counts().option_programs, 1u) << "nothing to correct the second time";
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(Flash, PageNumbers) {
    struct Case {
        size_t address;
        int16_t page;
    };
    // The addresses sit on the edges: one byte before the flash and the first byte after it give
    // -1. Inside, the page is the offset divided by 8192, so 0x2000 gives 1 and 0x3FFFFF gives
    // 511.
    const Case cases[] = {
        {0x07FFFFFF, -1}, {0x08000000, 0}, {0x08002000, 1}, {0x083FFFFF, 511}, {0x08400000, -1},
    };
    auto r = before_kernel([&cases] {
        EXPECT_EQ(mavo_hal_flash_get_free_end_address(), 0x08400000u);
        for(const Case& c : cases) EXPECT_EQ(mavo_hal_flash_get_page_number(c.address), c.page) << std::hex << c.address;
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

// Each case sets up its fault, then runs one operation that has to end in a crash with exactly the
// given message. The message tells which wait or check caught the fault, so a crash at another
// stage fails the test too.
TEST(Flash, FailuresEndInCrashReports) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::function<void()> operation;
        const char* message;
    };
    // Static, so the captureless lambdas in the table can use it.
    static const std::vector<uint8_t> data = pattern(kPageSize);
    // Scheduled faults count from just before the operation starts. 200 microseconds falls inside
    // the page erase; delays that add kFlashPageEraseNs fall after it, while bursts or quad-words
    // are being programmed. Changes to the model's timing or to the driver's delays can move a
    // fault into another stage and so change the message.
    const Case cases[] = {
        {"empty", [] {}, [] { mavo_hal_flash_program_page(1, data.data(), 0); }, "mavo_check failed"},
        {"too long", [] {}, [] { mavo_hal_flash_program_page(1, data.data(), kPageSize + 1); }, "mavo_check failed"},
        {"no data", [] {}, [] { mavo_hal_flash_program_page(1, nullptr, 16); }, "mavo_check failed"},
        {"stuck busy", [] { stm32u5::flash_set_stuck_busy(true); }, [] { mavo_hal_flash_erase(1); },
         "BSY timeout: Erase pre-op"},
        {"busy after start",
         [] { sim::schedule_in(sim::kMicrosecond * 200, [] { stm32u5::flash_set_stuck_busy(true); }); },
         [] { mavo_hal_flash_erase(1); }, "erase timeout"},
        {"write protected", [] { stm32u5::flash_set_write_protected(1, true); }, [] { mavo_hal_flash_erase(1); },
         "mavo_check failed"},
        {"error after quad-word",
         [] { sim::schedule_in(stm32u5::kFlashPageEraseNs + 20 * sim::kMicrosecond, stm32u5::flash_inject_operation_error); },
         [] { mavo_hal_flash_program_page(1, data.data(), 100); }, "error: QW write"},
        {"busy through a burst",
         [] { sim::schedule_in(stm32u5::kFlashPageEraseNs + 500 * sim::kMicrosecond, [] { stm32u5::flash_set_stuck_busy(true); }); },
         [] { mavo_hal_flash_program_page(1, data.data(), kPageSize); }, "BSY clear timeout: Burst write"},
        {"busy through a quad-word",
         [] { sim::schedule_in(stm32u5::kFlashPageEraseNs + 50 * sim::kMicrosecond, [] { stm32u5::flash_set_stuck_busy(true); }); },
         [] { mavo_hal_flash_program_page(1, data.data(), 100); }, "BSY clear timeout: QW write"},
        {"option bytes behind a busy flash",
         [] {
             // Without this bit set, start-up would find nothing to correct and would not reach
             // the failing option write.
             stm32u5::flash_set_option_register(FLASH->OPTR | FLASH_OPTR_PA15_PUPEN);
             stm32u5::flash_set_stuck_busy(true);
         },
         [] { mavo_hal_flash_init(); }, "BSY timeout"},
        {"option bytes not written",
         [] {
             stm32u5::flash_set_option_register(FLASH->OPTR | FLASH_OPTR_PA15_PUPEN);
             stm32u5::flash_inject_option_write_error();
         },
         [] { mavo_hal_flash_init(); }, "mavo_check failed"},
    };
    for(const Case& c : cases) {
        auto r = before_kernel([&c] {
            std::vector<uint8_t> zeros(kPageSize, 0x00);
            // Offset kPageSize is the start of page 1, the page the erase and program cases work
            // on.
            stm32u5::flash_load(kPageSize, zeros.data(), zeros.size());
            // The fault has to be in place, or on the schedule, before the operation begins,
            // because the operation does not return.
            c.fault();
            c.operation();
            ADD_FAILURE() << "returned";
        });
        EXPECT_TRUE(r.halted()) << c.name;
        EXPECT_EQ(r.crash_message, c.message) << c.name;
    }
}

// The crash report is the last thing that runs: it notes how many erases had happened.
TEST(Flash, BadLengthCrashesBeforeAnythingIsErased) {
    // The two lengths just outside the accepted range of 1 to 8192.
    for(uint16_t length : {uint16_t(0), uint16_t(kPageSize + 1)}) {
        auto r = before_kernel([length] {
            // A second log handler beside the capturing one: when the crash line passes through,
            // it adds the erase count to the captured log, where the test can read it after the
            // run has halted.
            mavo_log_add_handler(MavoLogHandler{
                [](const uint8_t* data, size_t size, void*) {
                    if(std::string(reinterpret_cast<const char*>(data), size).find("[CRASH]") == std::string::npos) return;
                    std::string note = "erases=" + std::to_string(stm32u5::flash_counts().page_erases) + "\n";
                    twin::capture(note.data(), note.size());
                },
                nullptr});
            // One byte longer than a page, so the over-long case has real data behind it and the
            // length is the only thing wrong.
            static const std::vector<uint8_t> data = pattern(kPageSize + 1);
            mavo_hal_flash_program_page(2, data.data(), length);
        });
        ASSERT_TRUE(r.halted());
        EXPECT_TRUE(board_device::contains(r.log, "erases=0\n")) << length;
    }
}

}  // namespace
