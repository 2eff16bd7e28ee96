/*
 * Erases and programs internal flash by page and clears one option bit at boot. Programming a page
 * erases it, then writes 128-byte bursts followed by 16-byte quad words for the rest. Each
 * operation runs in a critical section between unlock and lock, and the unlock insists on finding
 * the flash locked, so operations cannot nest. Hardware errors and timeouts crash; nothing is
 * returned to the caller. Page and bank arithmetic follows the device's size register, with
 * defaults when that is unreadable.
 */
#include "targets/main_board/mavo_hal/mavo_hal_flash.h"

#include <string.h>

#include "lib/mavo/core/check.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "platform/cpu/cpu.h"
#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"

#define FLASH_BASE_ADDRESS 0x08000000u
#define FLASH_PAGE_BYTES 8192u
#define FLASH_BURST_BYTES 128u
#define FLASH_QUAD_WORD_BYTES 16u
#define FLASH_SIZE_UNKNOWN_KIB 0xFFFFu
#define FLASH_DEFAULT_KIB 4096u
#define FLASH_DEFAULT_PAGES 512u
#define FLASH_DEFAULT_PAGES_PER_BANK 256u
#define FLASH_TIMEOUT_US 1000000u
#define FLASH_ERASE_TIMEOUT_US 3000000u
// Every error flag of the status register (OPERR, PROGERR, WRPERR, PGAERR, SIZERR, PGSERR).
#define FLASH_ERRORS 0xFAu
// The same, with the end-of-operation flag.
#define FLASH_ERRORS_AND_EOP 0xFBu

static uint32_t flash_size_kib(void) {
    return *FLASH_SIZE_REGISTER;
}

// Zero and 0xFFFF both count as unknown, and the defaults are used instead.
static bool flash_size_known(void) {
    uint32_t kib = flash_size_kib();
    return kib != 0 && kib != FLASH_SIZE_UNKNOWN_KIB;
}

static uint32_t flash_pages_per_bank(void) {
    // Two banks of 8 KiB pages make KiB / 2 / 8, so 4096 KiB gives 256 pages in each bank.
    return flash_size_known() ? flash_size_kib() / 16u : FLASH_DEFAULT_PAGES_PER_BANK;
}

static uint32_t flash_size_bytes(void) {
    return (flash_size_known() ? flash_size_kib() : FLASH_DEFAULT_KIB) * 1024u;
}

static void flash_check_page(uint8_t page) {
    uint32_t kib = flash_size_kib();
    // With an unreadable size there is no limit to test against. Otherwise 1024 KiB, for example,
    // allows pages 0 to 127.
    if(kib == FLASH_SIZE_UNKNOWN_KIB) return;
    uint32_t pages = kib == 0 ? FLASH_DEFAULT_PAGES : kib / 16u * 2u;
    mavo_check(page < pages);
}

size_t mavo_hal_flash_get_base(void) {
    return FLASH_BASE_ADDRESS;
}

size_t mavo_hal_flash_get_page_size(void) {
    return FLASH_PAGE_BYTES;
}

size_t mavo_hal_flash_get_free_end_address(void) {
    // Each page number stands for one 8 KiB page in both banks, hence 16 KiB. The result is the
    // first address past the flash: 256 x 16 KiB ends at 0x08400000.
    return FLASH_BASE_ADDRESS + flash_pages_per_bank() * 16u * 1024u;
}

int16_t mavo_hal_flash_get_page_number(size_t address) {
    // Addresses outside the flash give -1; inside, 0x08004000 gives page 2.
    if(address < FLASH_BASE_ADDRESS || address >= FLASH_BASE_ADDRESS + flash_size_bytes()) return -1;
    return (int16_t)((address - FLASH_BASE_ADDRESS) / FLASH_PAGE_BYTES);
}

static void flash_unlock(void) {
    // Must start locked: finding it open means another operation is still in progress. The two
    // keys have to be written in this order.
    mavo_check(FLASH->NSCR & FLASH_NSCR_LOCK);
    FLASH->NSKEYR = FLASH_KEY1;
    FLASH->NSKEYR = FLASH_KEY2;
    mavo_check(!(FLASH->NSCR & FLASH_NSCR_LOCK));
}

static void flash_lock(void) {
    FLASH->NSCR |= FLASH_NSCR_LOCK;
    mavo_check(FLASH->NSCR & FLASH_NSCR_LOCK);
}

static void flash_option_unlock(void) {
    // The option lock can be opened only after the main flash lock.
    mavo_check(!(FLASH->NSCR & FLASH_NSCR_LOCK));
    mavo_check(FLASH->NSCR & FLASH_NSCR_OPTLOCK);
    FLASH->OPTKEYR = FLASH_OPTKEY1;
    FLASH->OPTKEYR = FLASH_OPTKEY2;
    mavo_check(!(FLASH->NSCR & FLASH_NSCR_OPTLOCK));
}

// Waits until the status bit reads `wanted`, at most `timeout_us`; crashes with `message`.
static void flash_wait(uint32_t bit, bool wanted, uint32_t timeout_us, const char* message) {
    // Timed on the cycle counter, so the limit also works inside critical sections, where the tick
    // interrupt is masked.
    MavoHalCortexTimer timer = mavo_hal_cortex_timer_get(timeout_us);
    while(((FLASH->NSSR & bit) != 0) != wanted) {
        if(mavo_hal_cortex_timer_is_expired(timer)) mavo_crash(message);
    }
}

static void flash_erase_unlocked(uint8_t page) {
    flash_wait(FLASH_NSSR_BSY, false, FLASH_TIMEOUT_US, "BSY timeout: Erase pre-op");

    uint32_t pages_per_bank = flash_pages_per_bank();
    // With 128 pages per bank, page 130 becomes page 2 of the second bank.
    bool bank2 = page >= pages_per_bank;
    uint8_t page_in_bank = bank2 ? (uint8_t)(page - pages_per_bank) : page;

    // The old page number is cleared first because the new one is ORed in; leftover bits would
    // select a different page.
    FLASH->NSCR &= ~(uint32_t)FLASH_NSCR_PNB;
    if(bank2) {
        FLASH->NSCR |= FLASH_NSCR_BKER;
    } else {
        FLASH->NSCR &= ~(uint32_t)FLASH_NSCR_BKER;
    }
    FLASH->NSCR |= ((uint32_t)page_in_bank << FLASH_NSCR_PNB_Pos) & FLASH_NSCR_PNB;
    FLASH->NSCR |= FLASH_NSCR_PER;
    // Starts the erase, so the page, bank and mode must all be set by now.
    FLASH->NSCR |= FLASH_NSCR_STRT;

    flash_wait(FLASH_NSSR_BSY, false, FLASH_ERASE_TIMEOUT_US, "erase timeout");
    mavo_check(!(FLASH->NSSR & (FLASH_NSSR_OPERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGSERR)));
    // Leaves erase mode, so that a later operation does not start with it still selected.
    FLASH->NSCR &= ~(uint32_t)FLASH_NSCR_PER;
}

void mavo_hal_flash_erase(uint8_t page) {
    flash_check_page(page);
    MAVO_CRITICAL_ENTER();
    flash_unlock();
    flash_erase_unlocked(page);
    flash_lock();
    MAVO_CRITICAL_EXIT();
}

// Two 32-bit stores per 64-bit word, in address order.
static void flash_write_words(uint32_t address, const uint8_t* data, size_t bytes) {
    // Volatile keeps the compiler from merging or dropping stores, as the flash expects each word
    // separately.
    volatile uint32_t* target = (volatile uint32_t*)cpu_bus_pointer(address);
    for(size_t i = 0; i < bytes / 4u; i++) {
        uint32_t word;
        // Copied bytewise because the caller's data need not be aligned to four bytes.
        memcpy(&word, data + i * 4u, sizeof(word));
        target[i] = word;
    }
}

static void flash_program_burst(uint32_t address, const uint8_t* data) {
    flash_wait(FLASH_NSSR_BSY, false, FLASH_TIMEOUT_US, "BSY timeout: Burst pre-op");
    // A set WDW flag means the write buffer already holds part of another write, which would mix
    // with this burst.
    mavo_check(!(FLASH->NSSR & FLASH_NSSR_WDW));
    // Flags are cleared by writing ones; a stale error would otherwise be blamed on this burst.
    FLASH->NSSR = FLASH_ERRORS;
    FLASH->NSCR |= FLASH_NSCR_PG | FLASH_NSCR_BWR;

    // Makes 32 word stores; the hardware starts programming by itself once the last one fills the
    // buffer.
    flash_write_words(address, data, FLASH_BURST_BYTES);

    MavoHalCortexTimer timer = mavo_hal_cortex_timer_get(FLASH_TIMEOUT_US);
    // Waits until programming has begun or the buffer has emptied. Watching for BSY alone could
    // miss an operation that finished before the first poll.
    while(!(FLASH->NSSR & FLASH_NSSR_BSY) && (FLASH->NSSR & FLASH_NSSR_WDW)) {
        if(mavo_hal_cortex_timer_is_expired(timer)) mavo_crash("BSY/WDW timeout: Burst write");
    }
    flash_wait(FLASH_NSSR_BSY, false, FLASH_TIMEOUT_US, "BSY clear timeout: Burst write");

    if(FLASH->NSSR & FLASH_NSSR_EOP) FLASH->NSSR = FLASH_NSSR_EOP;
    mavo_check(!(FLASH->NSSR & FLASH_ERRORS));
    FLASH->NSCR &= ~(uint32_t)(FLASH_NSCR_BWR | FLASH_NSCR_PG);
}

static void flash_program_quad_word(uint32_t address, const uint8_t* data, size_t bytes) {
    uint8_t quad_word[FLASH_QUAD_WORD_BYTES];
    // Pads a short tail with the erased value: 5 bytes of data are followed by 11 bytes of 0xFF.
    memset(quad_word, 0xFF, sizeof(quad_word));
    memcpy(quad_word, data, bytes);

    flash_wait(FLASH_NSSR_BSY, false, FLASH_TIMEOUT_US, "BSY timeout: QW pre-write");
    if(FLASH->NSSR & FLASH_NSSR_WDW) {
        FLASH->NSSR = FLASH_ERRORS_AND_EOP;
        flash_wait(FLASH_NSSR_WDW, false, FLASH_TIMEOUT_US, "WDW timeout: QW pre-write");
    }
    FLASH->NSSR = FLASH_ERRORS;
    FLASH->NSCR |= FLASH_NSCR_PG;

    flash_write_words(address, quad_word, sizeof(quad_word));

    flash_wait(FLASH_NSSR_WDW, false, FLASH_TIMEOUT_US, "WDW timeout: QW write");
    flash_wait(FLASH_NSSR_BSY, false, FLASH_TIMEOUT_US, "BSY clear timeout: QW write");
    if(FLASH->NSSR & FLASH_NSSR_EOP) FLASH->NSSR = FLASH_NSSR_EOP;
    if(FLASH->NSSR & FLASH_ERRORS) mavo_crash("error: QW write");
    FLASH->NSCR &= ~(uint32_t)FLASH_NSCR_PG;
}

void mavo_hal_flash_program_page(const uint8_t page, const uint8_t* data, uint16_t length) {
    flash_check_page(page);
    mavo_check(data);
    mavo_check(length >= 1 && length <= FLASH_PAGE_BYTES);

    // Does its own unlock and lock, so it has to finish before the unlock below.
    mavo_hal_flash_erase(page);

    MAVO_CRITICAL_ENTER();
    flash_unlock();
    uint32_t address = FLASH_BASE_ADDRESS + (uint32_t)page * FLASH_PAGE_BYTES;
    size_t programmed = 0;
    // A length of 300 gives two bursts (256 bytes), then quad words holding 16, 16 and 12 bytes.
    for(size_t burst = 0; burst < length / FLASH_BURST_BYTES; burst++) {
        flash_program_burst(address + programmed, data + programmed);
        programmed += FLASH_BURST_BYTES;
    }
    FLASH->NSCR &= ~(uint32_t)FLASH_NSCR_BWR;
    while(programmed < length) {
        size_t remaining = length - programmed;
        size_t bytes = remaining < FLASH_QUAD_WORD_BYTES ? remaining : FLASH_QUAD_WORD_BYTES;
        flash_program_quad_word(address + programmed, data + programmed, bytes);
        // Advances by a whole quad word even after a short tail: 304 passes 300 and ends the loop.
        programmed += FLASH_QUAD_WORD_BYTES;
    }
    FLASH->NSCR &= ~(uint32_t)(FLASH_NSCR_BWR | FLASH_NSCR_PG);
    flash_lock();
    MAVO_CRITICAL_EXIT();
}

void mavo_hal_flash_init(void) {
    // Once the bit is clear, later boots return here and the option bytes are not programmed
    // again.
    if(!(FLASH->OPTR & FLASH_OPTR_PA15_PUPEN)) return;

    // One timer spans both waits, so together they have one second.
    MavoHalCortexTimer timer = mavo_hal_cortex_timer_get(FLASH_TIMEOUT_US);
    MAVO_CRITICAL_ENTER();
    while(FLASH->NSSR & FLASH_NSSR_BSY) {
        if(mavo_hal_cortex_timer_is_expired(timer)) mavo_crash("BSY timeout");
    }
    flash_unlock();
    flash_option_unlock();
    FLASH->OPTR &= ~(uint32_t)FLASH_OPTR_PA15_PUPEN;
    // The write to OPTR only stages the value; this bit starts programming it into the option
    // bytes.
    FLASH->NSCR |= FLASH_NSCR_OPTSTRT;
    while(FLASH->NSSR & FLASH_NSSR_BSY) {
        if(mavo_hal_cortex_timer_is_expired(timer)) mavo_crash("BSY timeout: programming option bytes");
    }
    mavo_check(!(FLASH->NSSR & (FLASH_NSSR_OPTWERR | FLASH_NSSR_PGSERR)));
    // Makes the device reload its option bytes, which on this chip family comes with a system
    // reset.
    FLASH->NSCR |= FLASH_NSCR_OBL_LAUNCH;
    flash_lock();
    MAVO_CRITICAL_EXIT();
    mavo_check(!(FLASH->OPTR & FLASH_OPTR_PA15_PUPEN));
}
