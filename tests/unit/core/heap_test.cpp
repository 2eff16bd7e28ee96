// The heap's block arithmetic, coalescing, realloc, zero fill, per-thread accounting and its
// fatal conditions.

#include <gtest/gtest.h>

#include <cstring>

#include "lib/mavo/core/memmgr_heap.h"
#include "tests/unit/core/runtime_device.h"

// Declared by hand with C linkage, under names distinct from the host's malloc family, so a test
// states plainly which heap it is using.
extern "C" void* firmware_malloc(size_t size);
extern "C" void firmware_free(void* pointer);
extern "C" void* firmware_realloc(void* pointer, size_t size);
extern "C" void* firmware_calloc(size_t count, size_t size);

using runtime_device::on_thread;

namespace {

// Counts whole blocks, headers included, so the tests compare differences and not absolute values.
size_t free_bytes() {
    return xPortGetFreeHeapSize();
}

// The header takes 8 bytes. A request for 1 byte needs 9 and gets 16, a request for 9 needs 17 and
// gets 24, and one for 100 needs 108 and gets 112.
TEST(Heap, BlockSizeIsPayloadPlusHeaderRoundedToEight) {
    struct Case {
        size_t request;
        size_t block;
    };
    // Static, so the lambda can read the table without capturing it.
    static const Case cases[] = {{1, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {100, 112}};
    auto r = on_thread([] {
        for(const Case& c : cases) {
            size_t before = free_bytes();
            void* p = firmware_malloc(c.request);
            EXPECT_EQ(before - free_bytes(), c.block) << "malloc(" << c.request << ")";
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            firmware_free(p);
            // The whole block must come back, rounding and header included, or the next case would
            // start from a different level.
            EXPECT_EQ(free_bytes(), before);
        }
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Heap, FortyByteHoleIsSplitOnlyWhenMoreThanSixteenBytesRemain) {
    struct Case {
        size_t request;
        size_t taken;
    };
    // malloc(8) needs 16 bytes and leaves 24 free; malloc(16) needs 24 and takes the whole 40.
    static const Case cases[] = {{8, 16}, {16, 40}};
    auto r = on_thread([] {
        for(const Case& c : cases) {
            void* hole = firmware_malloc(32);  // a 40-byte block
            // Keeps the hole apart from the free space behind it. Without this block, freeing the
            // hole would merge the two and there would be no 40-byte block to test.
            void* guard = firmware_malloc(8);
            firmware_free(hole);
            size_t before = free_bytes();
            void* p = firmware_malloc(c.request);
            EXPECT_EQ(p, hole) << "first fit takes the hole";
            // For malloc(16), 40 - 24 leaves exactly 16, which is not more than 16, so the
            // remainder stays with the block and counts as taken.
            EXPECT_EQ(before - free_bytes(), c.taken) << "malloc(" << c.request << ")";
            // Freeing both blocks joins the space again, so the second case finds the same layout
            // as the first.
            firmware_free(p);
            firmware_free(guard);
        }
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Heap, AdjacentFreeBlocksMergeInEitherOrder) {
    // Covers both directions: a block merging with the free one after it, and with the free one
    // before it.
    static const bool free_first_block_first[] = {true, false};
    auto r = on_thread([] {
        for(bool first_first : free_first_block_first) {
            size_t before = free_bytes();
            char* a = static_cast<char*>(firmware_malloc(24));
            char* b = static_cast<char*>(firmware_malloc(24));
            void* guard = firmware_malloc(8);
            // A 24-byte payload plus the 8-byte header puts b 32 bytes after a. The test relies on
            // the two being neighbours, so it stops here if they are not.
            ASSERT_EQ(b, a + 32);
            firmware_free(first_first ? a : b);
            firmware_free(first_first ? b : a);
            // One merged 64-byte block serves a request that neither half could.
            void* merged = firmware_malloc(56);
            // 56 + 8 needs all 64 bytes. Getting a's address back shows that the space came from
            // the merge and not from beyond the guard.
            EXPECT_EQ(merged, a) << (first_first ? "a then b" : "b then a");
            firmware_free(merged);
            firmware_free(guard);
            EXPECT_EQ(free_bytes(), before);
        }
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Heap, ReallocFreesOnZeroAllocatesOnNullAndCopiesThePayload) {
    auto r = on_thread([] {
        size_t before = free_bytes();
        void* p = firmware_malloc(10);
        // A size of 0 acts as a free and returns null, unlike malloc(0), which is fatal.
        EXPECT_EQ(firmware_realloc(p, 0), nullptr);
        EXPECT_EQ(free_bytes(), before);

        char* q = static_cast<char*>(firmware_realloc(nullptr, 10));
        // With a null pointer realloc acts as malloc: 10 + 8 is rounded up to 24.
        EXPECT_EQ(before - free_bytes(), 24u);
        memcpy(q, "0123456789", 10);
        char* grown = static_cast<char*>(firmware_realloc(q, 100));
        EXPECT_NE(grown, q) << "never resized in place";
        EXPECT_EQ(memcmp(grown, "0123456789", 10), 0);
        // The old block had room for 16 payload bytes though 10 were asked for, so bytes 10 to 15
        // would reveal leftovers carried over from that slack.
        for(size_t i = 10; i < 100; i++) ASSERT_EQ(grown[i], 0) << "byte " << i;
        firmware_free(grown);
        EXPECT_EQ(free_bytes(), before);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Heap, EveryAllocationReadsZeroAlsoAfterReuse) {
    auto r = on_thread([] {
        unsigned char* p = static_cast<unsigned char*>(firmware_malloc(64));
        // Dirties the block so that the zeros found later must come from the heap and not from
        // memory that was never written.
        memset(p, 0xFF, 64);
        firmware_free(p);
        unsigned char* again = static_cast<unsigned char*>(firmware_calloc(8, 8));
        // Only the same address proves reuse; a fresh block might be zero anyway. 8 times 8 asks
        // for the same 64 bytes as before.
        EXPECT_EQ(again, p);
        for(size_t i = 0; i < 64; i++) ASSERT_EQ(again[i], 0) << "byte " << i;
        firmware_free(again);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

// Merging leaves no header of the absorbed block behind: a block cut from merged space and then
// grown carries zeros past what was written, also from the payload's slack.
TEST(Heap, MergedSpaceReadsZeroThroughRealloc) {
    static const bool free_first_block_first[] = {true, false};
    auto r = on_thread([] {
        for(bool first_first : free_first_block_first) {
            const char* order = first_first ? "a then b" : "b then a";
            char* a = static_cast<char*>(firmware_malloc(16));  // a 24-byte block
            char* b = static_cast<char*>(firmware_malloc(8));   // 16 bytes
            void* guard = firmware_malloc(8);
            // The payload offset quoted below depends on b lying directly behind a: 16 + 8 = 24.
            ASSERT_EQ(b, a + 24);
            firmware_free(first_first ? a : b);
            firmware_free(first_first ? b : a);
            // malloc(12) takes the merged 40 bytes whole; b's old header lay at payload offset 16.
            char* p = static_cast<char*>(firmware_malloc(12));
            // 12 + 8 is rounded up to 24, and the 16 bytes left of the 40 are too few to split
            // off.
            ASSERT_EQ(p, a) << order;
            char* grown = static_cast<char*>(firmware_realloc(p, 64));
            // Bytes 16 to 23 are where b's header used to be, so a header left uncleared by the
            // merge would appear there.
            for(size_t i = 0; i < 64; i++) ASSERT_EQ(grown[i], 0) << "byte " << i << ", " << order;
            firmware_free(grown);
            firmware_free(guard);
        }
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Heap, MinimumEverFreeKeepsTheLowestPoint) {
    auto r = on_thread([] {
        size_t before = free_bytes();
        void* p = firmware_malloc(100000);
        firmware_free(p);
        EXPECT_EQ(free_bytes(), before);
        // 100000 + 8 is already a multiple of 8, so the block is 100008 bytes. The comparison is
        // <= because earlier allocations may have pushed the minimum lower still. Freeing the
        // block must not raise it again.
        EXPECT_LE(xPortGetMinimumEverFreeHeapSize(), before - 100008);
        EXPECT_EQ(xPortGetTotalHeapSize(), 2128904u);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Heap, ThreadAccountingCountsOnlyBlocksStillHeld) {
    auto r = on_thread([] {
        MavoThreadId self = mavo_thread_get_current_id();
        // An untraced thread reports a special value, which keeps it distinct from a traced thread
        // that holds 0 bytes.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_UNKNOWN);
        memmgr_heap_enable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        void* kept = firmware_malloc(100);
        void* released = firmware_malloc(9);
        // Accounting uses block sizes, not requests: 100 bytes count as 112 and 9 bytes as 24.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 112u + 24u);
        firmware_free(released);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 112u);
        firmware_free(kept);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_UNKNOWN);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);
}

TEST(Heap, FatalConditionsEndInTheirCrashReports) {
    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    // A static of the test program, so its address lies outside the firmware's heap.
    static int outside;
    // Each message must match exactly. The 3 MiB request exceeds the heap's total of 2128904
    // bytes. Freeing null inside an interrupt is fatal too, so the interrupt check does not depend
    // on there being a block to release.
    static const Case cases[] = {
        {"zero bytes", [] { firmware_malloc(0); }, "malloc(0)"},
        {"too large", [] { firmware_malloc(3 * 1024 * 1024); }, "out of memory"},
        {"bit 31", [] { firmware_malloc(0x80000000u); }, "out of memory"},
        {"double free",
         [] {
             void* p = firmware_malloc(8);
             firmware_free(p);
             firmware_free(p);
         },
         "FreeRTOS Assert"},
        {"outside the heap", [] { firmware_free(&outside); }, "mavo_assert failed"},
        {"malloc in an interrupt", [] { runtime_device::in_isr([] { firmware_malloc(8); }); }, "memmgt in ISR"},
        {"free in an interrupt", [] { runtime_device::in_isr([] { firmware_free(nullptr); }); }, "memmgt in ISR"},
        {"trace twice",
         [] {
             memmgr_heap_enable_thread_trace(mavo_thread_get_current_id());
             // Enabling is not idempotent: a second call for the same thread fails a check, as
             // does disabling one that is not traced.
             memmgr_heap_enable_thread_trace(mavo_thread_get_current_id());
         },
         "mavo_check failed"},
        {"untraced disable", [] { memmgr_heap_disable_thread_trace(mavo_thread_get_current_id()); },
         "mavo_check failed"},
    };
    for(const Case& c : cases) {
        // Every case gets a run of its own, since a fatal condition ends the run. Capturing c by
        // reference works because the result is back before the loop moves on.
        auto r = on_thread([&c] { c.body(); });
        EXPECT_TRUE(r.halted()) << c.name;
        EXPECT_EQ(r.crash_message, c.message) << c.name;
        // The register dump must follow the message directly, which ties the log text to the crash
        // report.
        EXPECT_TRUE(runtime_device::contains(r.log, std::string(c.message) + "\r\n\tr0 : ")) << c.name;
    }
}

}  // namespace
