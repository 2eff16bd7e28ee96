/*
 * Drives the flash controller as firmware would, through keys, control bits and plain stores to
 * flash addresses, and compares the outcome with the model's own counters and timing constants. A
 * typical test unlocks, erases or programs, reads NSSR for errors, and then reads the content back
 * through flash_bytes. That read-back locks the controller again, so a test that goes on to change
 * the flash must call unlock first. The stm32u5::flash_ functions work behind the firmware's back:
 * they preload pages, inject faults and report what happened.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/chip/cortex.h"
#include "platform/chip/flash.h"
#include "platform/sim/twin.h"
#include "platform/stm32u5/flash_model.h"
#include "platform/stm32u5/flash_trap.h"

namespace {

// The erase unit in bytes. It spans two of the 4 KiB pages that the watch reports count in.
constexpr uint32_t kPage = 8192;

volatile uint32_t* flash_word(uint32_t offset) {
    return reinterpret_cast<volatile uint32_t*>(uintptr_t(0x08000000 + offset));
}

// The content as the firmware reads it back: after locking the flash again.
const uint8_t* flash_bytes(uint32_t offset) {
    // The plain assignment also drops any PG, PER or BWR bit still set. Call unlock again before
    // the next erase or program.
    FLASH->NSCR = FLASH_NSCR_LOCK;
    return reinterpret_cast<const uint8_t*>(uintptr_t(0x08000000 + offset));
}

// The two keys must arrive in this order; together they clear LOCK in NSCR.
void unlock() {
    FLASH->NSKEYR = FLASH_KEY1;
    FLASH->NSKEYR = FLASH_KEY2;
}

// WDW is polled along with BSY because it marks words that wait in the write buffer and are not
// yet being programmed.
void wait_idle() {
    while(FLASH->NSSR & (FLASH_NSSR_BSY | FLASH_NSSR_WDW)) {
    }
}

// Needs an unlocked NSCR. The page is selected first and STRT is set by a second write, so the
// operation starts with its page already in place. Errors are not reported here: the caller reads
// them from NSSR. PER is dropped at the end so that it can't linger into a later operation.
void erase(uint32_t page_in_bank, bool bank2 = false) {
    FLASH->NSCR = FLASH_NSCR_PER | (page_in_bank << FLASH_NSCR_PNB_Pos) | (bank2 ? FLASH_NSCR_BKER : 0);
    FLASH->NSCR |= FLASH_NSCR_STRT;
    wait_idle();
    FLASH->NSCR &= ~FLASH_NSCR_PER;
}

// Needs an unlocked NSCR and a size that is a multiple of 4. The controller programs whole units,
// 16 bytes normally and 128 with BWR, so the size should fill them: a part-filled unit would leave
// WDW set and wait_idle would spin.
void program(uint32_t offset, const uint8_t* data, uint32_t size, bool burst) {
    FLASH->NSCR = FLASH_NSCR_PG | (burst ? FLASH_NSCR_BWR : 0);
    for(uint32_t at = 0; at < size; at += 4) {
        uint32_t word;
        // The copy avoids reading a word through a byte pointer that may not be aligned.
        memcpy(&word, data + at, 4);
        *flash_word(offset + at) = word;
    }
    wait_idle();
    FLASH->NSCR = 0;
}

// An empty range counts as equal.
bool all_equal(const uint8_t* bytes, size_t size, uint8_t value) {
    for(size_t i = 0; i < size; i++) {
        if(bytes[i] != value) return false;
    }
    return true;
}

TEST(FlashModel, PageEraseTakesItsTimeAndLeavesThePageErased) {
    twin::Result result = twin::run([] {
        uint8_t pattern[kPage];
        memset(pattern, 0x5A, sizeof(pattern));
        // Page 2 is a neighbour that must keep its 0x5A bytes when page 3 is erased.
        stm32u5::flash_load(2 * kPage, pattern, kPage);
        stm32u5::flash_load(3 * kPage, pattern, kPage);
        unlock();
        ASSERT_FALSE(FLASH->NSCR & FLASH_NSCR_LOCK);
        sim::Time start = sim::now();
        erase(3);
        sim::Time took = sim::now() - start;
        EXPECT_GE(took, stm32u5::kFlashPageEraseNs);
        // The 10 us allowance covers the register accesses and polling around the erase itself.
        EXPECT_LT(took, stm32u5::kFlashPageEraseNs + 10 * sim::kMicrosecond);
        EXPECT_TRUE(all_equal(flash_bytes(3 * kPage), kPage, 0xFF));
        EXPECT_TRUE(all_equal(flash_bytes(2 * kPage), kPage, 0x5A));
        EXPECT_EQ(FLASH->NSSR & 0xFA, 0u);
        // The preloads are not erases, so the count is 1.
        EXPECT_EQ(stm32u5::flash_page_erase_count(3), 1u);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(FlashModel, ProgrammingAndsBitsInAndRefusesNonErasedQuadWords) {
    twin::Result result = twin::run([] {
        unlock();
        erase(0);
        uint8_t burst[128];
        for(int i = 0; i < 128; i++) burst[i] = uint8_t(i);
        sim::Time start = sim::now();
        program(0, burst, sizeof(burst), true);
        EXPECT_GE(sim::now() - start, stm32u5::kFlashBurstProgramNs);
        EXPECT_EQ(memcmp(flash_bytes(0), burst, sizeof(burst)), 0);
        // flash_bytes has just locked the controller.
        unlock();

        const uint8_t quad[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        start = sim::now();
        program(256, quad, sizeof(quad), false);
        EXPECT_GE(sim::now() - start, stm32u5::kFlashQuadWordProgramNs);
        EXPECT_EQ(memcmp(flash_bytes(256), quad, sizeof(quad)), 0);
        EXPECT_EQ(FLASH->NSSR & FLASH_NSSR_PROGERR, 0u);
        unlock();

        // Over programmed data: refused, nothing changes.
        const uint8_t other[16] = {0xF0};
        // The data is 0xF0 followed by fifteen zeros, so it is not the all-zero case that is
        // accepted further down.
        program(256, other, sizeof(other), false);
        EXPECT_TRUE(FLASH->NSSR & FLASH_NSSR_PROGERR);
        EXPECT_EQ(memcmp(flash_bytes(256), quad, sizeof(quad)), 0);
        // Error flags are cleared by writing ones to them. Without this the PROGERR from the
        // refused write would still be set at the next check.
        FLASH->NSSR = 0xFA;
        unlock();

        // All zeros may always be written.
        const uint8_t zeros[16] = {};
        program(256, zeros, sizeof(zeros), false);
        EXPECT_EQ(FLASH->NSSR & 0xFA, 0u);
        EXPECT_TRUE(all_equal(flash_bytes(256), 16, 0));

        stm32u5::FlashCounts counts = stm32u5::flash_counts();
        EXPECT_EQ(counts.bursts, 1u);
        // The first quad word and the zeros make two; the refused one is not counted.
        EXPECT_EQ(counts.quad_words, 2u);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(FlashModel, SequenceFaultsAndInjectedErrorsAreFlagged) {
    twin::Result result = twin::run([] {
        // A wrong key keeps the control register locked until reset.
        FLASH->NSKEYR = FLASH_KEY2;
        // The keys now come in the right order, yet LOCK must stay set because of the wrong write
        // before them.
        FLASH->NSKEYR = FLASH_KEY1;
        FLASH->NSKEYR = FLASH_KEY2;
        EXPECT_TRUE(FLASH->NSCR & FLASH_NSCR_LOCK);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);

    // A second run gives a controller that accepts the keys again, which the first one no longer
    // does.
    result = twin::run([] {
        unlock();
        stm32u5::flash_set_write_protected(5, true);
        erase(5);
        EXPECT_TRUE(FLASH->NSSR & FLASH_NSSR_WRPERR);
        FLASH->NSSR = 0xFA;

        erase(6);
        // A store without PG is a sequence error and changes nothing.
        *flash_word(6 * kPage) = 0;
        EXPECT_TRUE(FLASH->NSSR & FLASH_NSSR_PGSERR);
        EXPECT_EQ(*flash_word(6 * kPage), 0xFFFFFFFFu);
        FLASH->NSSR = 0xFA;

        // The injected error shows up on the next operation, here the erase of page 6.
        stm32u5::flash_inject_operation_error();
        erase(6);
        EXPECT_TRUE(FLASH->NSSR & FLASH_NSSR_OPERR);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(FlashModel, OnA2MiBPartBank2StartsAtTheMiddle) {
    twin::Result result = twin::run([] {
        stm32u5::flash_set_size_register(2048);
        EXPECT_EQ(*FLASH_SIZE_REGISTER, 2048);
        uint8_t pattern[kPage];
        memset(pattern, 0, sizeof(pattern));
        stm32u5::flash_load(128 * kPage, pattern, kPage);
        unlock();
        // 2048 KiB in 8 KiB pages is 256 pages, 128 to a bank. Page 0 of bank 2 is therefore page
        // 128 of the whole flash, at offset 128 * kPage.
        erase(0, true);
        EXPECT_EQ(stm32u5::flash_page_erase_count(128), 1u);
        EXPECT_TRUE(all_equal(flash_bytes(128 * kPage), kPage, 0xFF));
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

// A store into the flash reaches the interface without a register access: a poll that has seen
// the status stay the same sees the store's effect at its next read.
TEST(FlashModel, AStoreBetweenTheReadsOfAPollIsSeenAtTheNextRead) {
    twin::Result result = twin::run([] {
        CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
        DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
        unlock();
        // 32 words fill one 128-byte burst exactly, so programming begins and the write buffer is
        // empty: BSY is set and WDW is not.
        FLASH->NSCR = FLASH_NSCR_PG | FLASH_NSCR_BWR;
        for(uint32_t word = 0; word < 32; word++) *flash_word(kPage + 4 * word) = word;
        // The burst programs for a millisecond; the poll races the counter as drivers' do.
        uint32_t start = DWT->CYCCNT;
        for(int read = 0; read < 5; read++) {
            EXPECT_EQ(FLASH->NSSR & (FLASH_NSSR_BSY | FLASH_NSSR_WDW), FLASH_NSSR_BSY);
            (void)(DWT->CYCCNT - start);
        }
        *flash_word(2 * kPage) = 0x12345678;  // the next burst's first word
        // A single word can't complete a burst, so it waits in the buffer and WDW joins BSY while
        // the first burst is still running.
        EXPECT_EQ(FLASH->NSSR & (FLASH_NSSR_BSY | FLASH_NSSR_WDW), FLASH_NSSR_BSY | FLASH_NSSR_WDW);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

// A watched run tells the 4 KiB pages whose earlier content it depended on: those it read or
// stored into before anything wrote them over whole, locked or not, and not those erased first.
TEST(FlashModel, AWatchedRunSeesWhatItLookedAtBeforeWritingItOver) {
    twin::Result result = twin::run([] {
        uint8_t pattern[kPage];
        memset(pattern, 0x5A, sizeof(pattern));
        // Known old content in pages 1 to 5 makes a look at it recognisable.
        for(uint32_t page = 1; page <= 5; page++) stm32u5::flash_load(page * kPage, pattern, kPage);
        stm32u5::flash_trap_watch();
        // Byte offset 8192 + 4096 = 12288, and 12288 / 4096 gives trap page 3.
        EXPECT_EQ(flash_bytes(kPage + 4096)[7], 0x5A);  // trap page 3, before the trap is armed
        unlock();
        EXPECT_EQ(flash_bytes(2 * kPage)[0], 0x5A);  // trap page 4, read-only while armed
        unlock();
        erase(3);  // trap pages 6 and 7, then programmed and read back
        const uint8_t quad[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        program(3 * kPage, quad, sizeof(quad), false);
        EXPECT_EQ(memcmp(flash_bytes(3 * kPage), quad, sizeof(quad)), 0);
        unlock();
        program(5 * kPage, quad, sizeof(quad), false);  // trap page 10, over old data: refused
        EXPECT_TRUE(FLASH->NSSR & FLASH_NSSR_PROGERR);
        FLASH->NSSR = 0xFA;

        stm32u5::FlashWatchReport report = stm32u5::flash_trap_watch_end();
        // Page 5 starts at 40960, which is trap page 10. It counts as seen although the store was
        // refused, since the refusal itself depended on the old data.
        EXPECT_EQ(report.seen, (std::vector<uint32_t>{3, 4, 10}));
        // Reading page 3 back doesn't make trap pages 6 and 7 seen, because the erase had already
        // replaced their content.
        EXPECT_EQ(report.written_over, (std::vector<uint32_t>{6, 7}));
        // Unwatched, every page reads as before.
        EXPECT_TRUE(all_equal(flash_bytes(4 * kPage), kPage, 0x5A));
        EXPECT_TRUE(all_equal(flash_bytes(0), kPage, 0xFF));
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(FlashModel, StuckBusyNeverClearsButTimeRuns) {
    twin::Result result = twin::run([] {
        stm32u5::flash_set_stuck_busy(true);
        sim::Time start = sim::now();
        int reads = 0;
        while((FLASH->NSSR & FLASH_NSSR_BSY) && sim::now() - start < sim::kSecond) reads++;
        EXPECT_GE(sim::now() - start, sim::kSecond);
        // Fewer than 200000 reads in one simulated second means that a read advances time by more
        // than 5 us on average, so a stuck poll stays cheap to simulate.
        EXPECT_LT(reads, 200000);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

TEST(FlashModel, OptionBytesAreProgrammedAndReloaded) {
    twin::Result result = twin::run([] {
        ASSERT_TRUE(FLASH->OPTR & FLASH_OPTR_PA15_PUPEN);
        // The option keys come after the main unlock: OPTLOCK sits in NSCR, which must be unlocked
        // first.
        unlock();
        FLASH->OPTKEYR = FLASH_OPTKEY1;
        FLASH->OPTKEYR = FLASH_OPTKEY2;
        ASSERT_FALSE(FLASH->NSCR & FLASH_NSCR_OPTLOCK);
        // This changes the register's value; OPTSTRT then programs it and OBL_LAUNCH reloads the
        // options. The final check therefore reads the value after the reload.
        FLASH->OPTR &= ~FLASH_OPTR_PA15_PUPEN;
        FLASH->NSCR |= FLASH_NSCR_OPTSTRT;
        wait_idle();
        FLASH->NSCR |= FLASH_NSCR_OBL_LAUNCH;
        EXPECT_FALSE(FLASH->OPTR & FLASH_OPTR_PA15_PUPEN);
        EXPECT_EQ(stm32u5::flash_counts().option_programs, 1u);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned);
}

}  // namespace
