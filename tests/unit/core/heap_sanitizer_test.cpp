// Sanitizer builds only: the heap's poisoning lets AddressSanitizer catch firmware that touches a
// freed block or runs past its own into the next block's header.

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)

#include <unistd.h>

#include <cstdint>

#include "tests/unit/core/runtime_device.h"

extern "C" void* firmware_malloc(size_t size);
extern "C" void firmware_free(void* pointer);

using runtime_device::on_thread;

namespace {

TEST(HeapSanitizerDeathTest, FirmwareFaultsAreReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        void (*body)();
    };
    static const Case cases[] = {
        {"read after free",
         [] {
             auto* block = static_cast<volatile uint8_t*>(firmware_malloc(32));
             firmware_free(const_cast<uint8_t*>(block));
             (void)block[4];
         }},
        {"write past the block",
         [] {
             auto* block = static_cast<volatile uint8_t*>(firmware_malloc(32));
             firmware_malloc(32);  // the next block's header follows this one's payload
             block[32] = 1;
         }},
    };
    // The report comes from the twin's own process, which ASan ends before the run's result is
    // written back: a run without a stop reason is the one that the sanitizer cut short.
    for(const Case& c : cases) {
        EXPECT_EXIT(_exit(on_thread(c.body).stop == sim::Stop::None ? 1 : 0), testing::ExitedWithCode(1),
                    "AddressSanitizer: use-after-poison")
            << c.name;
    }
}

}  // namespace

#endif
