// The embedded flash interface: key sequences, page and bank erase, quad-word and burst
// programming with NOR semantics (bits only go from 1 to 0), the write buffer's WDW flag, BSY
// for the operation's datasheet time, error flags and option-byte programming.
//
// Rules of the part it enforces: the control register stays locked until the two-key sequence
// (a wrong key locks it until reset) and the options need their own sequence on top; programming
// needs PG and whole quad-words at aligned addresses (PGSERR, PGAERR, SIZERR otherwise); a bit
// once programmed to 0 stays 0 until the page is erased; an operation started while another runs
// or with error flags pending is refused; write-protected pages answer WRPERR; BSY and WDW last
// the operation's time.
// Not modelled: ECC errors, read-while-write stalls between banks, the secure flash interface,
// the wait states of reads, the option bytes' effects beyond their values.

#include "platform/stm32u5/flash_model.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "platform/chip/flash.h"
#include "platform/sim/memory.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/flash_trap.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

// Turns register accesses and trapped stores into erases, programmings and option writes on the
// simulated flash memory. Stores gather in a buffer until a unit is full; a full unit, STRT or
// OPTSTRT then starts an operation, which sets an end time and keeps its effect in a closure.
// Nothing runs in the background: each register access first delivers the stores waiting in the
// trap, then completes an operation whose time has passed. The host functions at the end work on
// the same single instance.
constexpr uint32_t kACR = 0x00, kNSKEYR = 0x08, kOPTKEYR = 0x10, kNSSR = 0x20, kNSCR = 0x28, kOPTR = 0x40;
constexpr uint32_t kPageSize = 8192;
constexpr uint32_t kMaxPages = sim::kFlashSize / kPageSize;
constexpr uint32_t kQuadWord = 16;
constexpr uint32_t kBurst = 128;
constexpr uint32_t kErrorFlags = FLASH_NSSR_OPERR | FLASH_NSSR_PROGERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGAERR |
                                 FLASH_NSSR_SIZERR | FLASH_NSSR_PGSERR | FLASH_NSSR_OPTWERR;
// OPERR and OPTWERR are left out: they report a failed operation but do not block the next start.
constexpr uint32_t kStartErrors = kErrorFlags & ~(FLASH_NSSR_OPERR | FLASH_NSSR_OPTWERR);
constexpr uint32_t kClearableFlags = kErrorFlags | FLASH_NSSR_EOP;
constexpr uint32_t kOptionResetValue = 0x1FEFF8AA;

// Lives outside Flash, so a reset of the block does not drop it.
FlashWriteObserver write_observer;

class FlashSizeRegister : public Block {
public:
    FlashSizeRegister() : Block("FLASHSIZE", FLASHSIZE_BASE, 4) {}
    uint32_t read(uint32_t) override { return kib; }
    void write(uint32_t, uint32_t) override {}
    uint16_t kib = 4096;
};

class Flash : public Block {
public:
    // Steady reads: its one input besides the registers, a store into the flash, reaches it
    // through the trap, which counts each as a change.
    Flash() : Block("FLASH", 0x40022000, 0x400) { reads_are_steady(); }

    // Leaves write_protected, stuck_busy, the injected errors and option_reset alone, so faults
    // set up by a test hold across a reset, while the counts start again from zero.
    void reset() override {
        Block::reset();
        store(kNSCR, FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK);
        store(kOPTR, option_reset);
        programmed_options_ = option_reset;
        key_stage_ = option_key_stage_ = 0;
        keys_broken_ = false;
        // Abandons a running operation: settle() does nothing while this is kForever, and the next
        // operation replaces the left-over finish_.
        busy_until_ = sim::kForever;
        buffer_used_ = 0;
        start_when_idle_ = false;
        counts = {};
        memset(page_erases, 0, sizeof(page_erases));
        flash_trap_disarm();
    }

    uint32_t read(uint32_t offset) override {
        collect_stores();
        settle();
        if(offset != kNSSR) return stored(offset);
        uint32_t value = stored(kNSSR);
        // BSY and WDW are worked out at each read and never stored, so clearing flags cannot touch
        // them. With stuck_busy, BSY shows even when nothing runs.
        if(busy() || stuck_busy) value |= FLASH_NSSR_BSY;
        if(buffer_used_) value |= FLASH_NSSR_WDW;
        return value;
    }

    void write(uint32_t offset, uint32_t value) override {
        // Must come before the register changes: a store made while PG was set has to meet that
        // control value, even if this very write clears PG.
        collect_stores();
        settle();
        switch(offset) {
        case kNSKEYR: unlock(value); return;
        case kOPTKEYR: unlock_options(value); return;
        case kNSSR: store(kNSSR, stored(kNSSR) & ~(value & kClearableFlags)); return;
        case kNSCR: write_control(value); return;
        case kOPTR:
            if(!(stored(kNSCR) & (FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK))) store(kOPTR, value);
            return;
        case kACR: store(kACR, value & 0x780F); return;
        default: store(offset, value);
        }
    }

    // A stuck operation has no end to announce, because settle() will not complete it.
    sim::Time next_change() override { return stuck_busy ? sim::kForever : busy_until_; }

    // A 32-bit store into the flash memory by the firmware.
    void program(uint32_t word_address, uint32_t value) {
        settle();
        uint32_t control = stored(kNSCR);
        if((control & FLASH_NSCR_LOCK) || !(control & FLASH_NSCR_PG) ||
           (control & (FLASH_NSCR_PER | FLASH_NSCR_MER1 | FLASH_NSCR_MER2))) {
            flag(FLASH_NSSR_PGSERR);
            // Only noted here: this runs inside flash_trap_collect(), and collect_stores() closes
            // the pages once that has returned.
            rejected_store_ = true;
            return;
        }
        uint32_t unit = (control & FLASH_NSCR_BWR) ? kBurst : kQuadWord;
        // For a quad-word, an address ending in 0x14 gives a base ending in 0x10, word 1 and bit
        // 0x2 in buffer_used_.
        uint32_t base = word_address & ~(unit - 1);
        // One unit must be filled before another begins. A store elsewhere, or a changed BWR,
        // throws away the gathered words and the new one too.
        if(buffer_used_ && (base != buffer_base_ || unit != buffer_unit_)) {
            flag(FLASH_NSSR_PGAERR);
            buffer_used_ = 0;
            return;
        }
        if(!buffer_used_) {
            buffer_base_ = base;
            buffer_unit_ = unit;
            memset(buffer_, 0xFF, sizeof(buffer_));
        }
        uint32_t word = (word_address - base) / 4;
        memcpy(buffer_ + word * 4, &value, 4);
        buffer_used_ |= uint32_t(1) << word;
        if(buffer_used_ != full_mask(unit)) return;
        // The full buffer waits for the running operation; settle() starts it afterwards.
        if(busy()) {
            start_when_idle_ = true;
        } else {
            start_programming();
        }
    }

    FlashCounts counts = {};
    uint32_t page_erases[kMaxPages] = {};
    bool write_protected[kMaxPages] = {};
    bool stuck_busy = false;
    bool inject_operr = false;
    bool inject_optwerr = false;
    uint32_t option_reset = kOptionResetValue;
    uint32_t programmed_options_ = kOptionResetValue;
    FlashSizeRegister* size_register = nullptr;

private:
    static uint32_t full_mask(uint32_t unit) { return unit == kBurst ? 0xFFFFFFFFu : 0xFu; }

    // kForever stands for idle, so an end time is the only record that an operation runs.
    bool busy() const { return busy_until_ != sim::kForever; }

    // Stores outside programming change nothing; the pages they opened close at once, so that
    // the firmware reads the unchanged content.
    void collect_stores() {
        flash_trap_collect();
        if(!rejected_store_) return;
        rejected_store_ = false;
        flash_trap_close();
    }

    void flag(uint32_t bits) { store(kNSSR, stored(kNSSR) | bits); }

    // Two banks of 8 KiB pages: 4096 KiB gives 256 pages a bank, 2048 KiB gives 128. The values 0
    // and 0xFFFF count as the full size.
    uint32_t pages_per_bank() const {
        uint16_t kib = size_register->kib;
        return (kib == 0 || kib == 0xFFFF) ? 256 : kib / 16;
    }

    // Keys written while the register is already unlocked are ignored and do not count as a wrong
    // sequence.
    void unlock(uint32_t key) {
        if(keys_broken_ || !(stored(kNSCR) & FLASH_NSCR_LOCK)) return;
        if(key_stage_ == 0 && key == FLASH_KEY1) {
            key_stage_ = 1;
        } else if(key_stage_ == 1 && key == FLASH_KEY2) {
            key_stage_ = 0;
            store(kNSCR, stored(kNSCR) & ~FLASH_NSCR_LOCK);
            flash_trap_arm(on_store);
        } else {
            // A wrong sequence keeps the register locked until the next reset.
            keys_broken_ = true;
        }
    }

    // Option keys are ignored while LOCK is set. A wrong one sets the same keys_broken_, so it
    // also prevents unlocking the control register again before a reset.
    void unlock_options(uint32_t key) {
        uint32_t control = stored(kNSCR);
        if(keys_broken_ || (control & FLASH_NSCR_LOCK) || !(control & FLASH_NSCR_OPTLOCK)) return;
        if(option_key_stage_ == 0 && key == FLASH_OPTKEY1) {
            option_key_stage_ = 1;
        } else if(option_key_stage_ == 1 && key == FLASH_OPTKEY2) {
            option_key_stage_ = 0;
            store(kNSCR, control & ~FLASH_NSCR_OPTLOCK);
        } else {
            keys_broken_ = true;
        }
    }

    void write_control(uint32_t value) {
        uint32_t control = stored(kNSCR);
        if(control & FLASH_NSCR_LOCK) return;
        constexpr uint32_t kPlain = FLASH_NSCR_PG | FLASH_NSCR_PER | FLASH_NSCR_MER1 | FLASH_NSCR_PNB_Msk |
                                    FLASH_NSCR_BKER | FLASH_NSCR_BWR | FLASH_NSCR_MER2 | FLASH_NSCR_EOPIE |
                                    FLASH_NSCR_ERRIE;
        // STRT and OPTSTRT are not copied from the value: begin() sets them and settle() clears
        // them.
        uint32_t next = (control & ~kPlain) | (value & kPlain);
        // OPTLOCK and LOCK can only be set by software; the key sequences clear them.
        if(value & FLASH_NSCR_OPTLOCK) next |= FLASH_NSCR_OPTLOCK;
        if(value & FLASH_NSCR_LOCK) {
            // Locking takes the option lock along, so both key sequences are needed again. The
            // trap stays armed, and a store while locked still ends in PGSERR.
            next |= FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK;
            flash_trap_close();
        }
        // Clearing PG drops a partly filled buffer.
        if(!(next & FLASH_NSCR_PG)) buffer_used_ = 0;
        // Stored before the starts below, which read the control register back; one write can
        // therefore select a page and start its erase.
        store(kNSCR, next);
        // Reloads the last programmed options, undoing register writes that no OPTSTRT made
        // permanent.
        if((value & FLASH_NSCR_OBL_LAUNCH) && !(next & FLASH_NSCR_OPTLOCK)) store(kOPTR, programmed_options_);
        if((value & FLASH_NSCR_STRT) && !busy()) start_erase();
        if((value & FLASH_NSCR_OPTSTRT) && !busy() && !(next & FLASH_NSCR_OPTLOCK)) start_option_programming();
    }

    // The PGSERR added here is itself a start error, so starts stay refused until the firmware
    // clears the flags.
    bool refuse_start() {
        if(stored(kNSSR) & kStartErrors) {
            flag(FLASH_NSSR_PGSERR);
            return true;
        }
        return false;
    }

    // Callers set finish_ right after this; only the end time and the running bits are set here.
    void begin(sim::Time duration, uint32_t running_bits) {
        busy_until_ = sim::now() + duration;
        store(kNSCR, stored(kNSCR) | running_bits);
    }

    void start_erase() {
        uint32_t control = stored(kNSCR);
        if(refuse_start()) return;
        bool page = control & FLASH_NSCR_PER;
        bool bank = control & (FLASH_NSCR_MER1 | FLASH_NSCR_MER2);
        if((page && bank) || (!page && !bank) || (control & FLASH_NSCR_PG)) {
            flag(FLASH_NSSR_PGSERR);
            return;
        }
        uint32_t per_bank = pages_per_bank();
        uint32_t first, count;
        if(page) {
            uint32_t in_bank = (control & FLASH_NSCR_PNB_Msk) >> FLASH_NSCR_PNB_Pos;
            // With 128 pages a bank, BKER and page number 5 select page 128 + 5 = 133.
            first = ((control & FLASH_NSCR_BKER) ? per_bank : 0) + in_bank;
            count = 1;
            if(in_bank >= per_bank || first >= kMaxPages) {
                flag(FLASH_NSSR_OPERR);
                return;
            }
        } else {
            first = (control & FLASH_NSCR_MER1) ? 0 : per_bank;
            // Both bank bits together erase from page 0 over 2 * 256 = 512 pages at the default
            // size.
            count = (control & (FLASH_NSCR_MER1 | FLASH_NSCR_MER2)) == (FLASH_NSCR_MER1 | FLASH_NSCR_MER2) ? 2 * per_bank : per_bank;
        }
        // One protected page refuses the whole erase before anything changes. The kMaxPages bound
        // matters because the size register can claim more pages than the memory has.
        for(uint32_t p = first; p < first + count && p < kMaxPages; p++) {
            if(write_protected[p]) {
                flag(FLASH_NSSR_WRPERR);
                return;
            }
        }
        begin(page ? kFlashPageEraseNs : kFlashBankEraseNs, FLASH_NSCR_STRT);
        // The range is captured by value, since the firmware may rewrite the control register
        // before the erase ends.
        finish_ = [this, first, count, page] {
            if(take_injected_operr()) return;
            // Open pages hold the trap's markers; closing them first lets the fill reach the
            // memory the firmware reads.
            flash_trap_close();
            for(uint32_t p = first; p < first + count && p < kMaxPages; p++) {
                flash_memory_fill(p * kPageSize, 0xFF, kPageSize);
                page_erases[p]++;
            }
            // The first test keeps the unsigned subtraction below from wrapping. A bank erase is
            // reported as one change.
            if(write_observer && first < kMaxPages) {
                write_observer(first * kPageSize, (std::min(first + count, kMaxPages) - first) * kPageSize);
            }
            (page ? counts.page_erases : counts.bank_erases)++;
            end_of_operation();
        };
    }

    // Takes the data and frees the buffer before any check, so a refused unit is lost and must be
    // stored again.
    void start_programming() {
        uint32_t base = buffer_base_;
        uint32_t unit = buffer_unit_;
        uint8_t data[kBurst];
        memcpy(data, buffer_, unit);
        buffer_used_ = 0;
        start_when_idle_ = false;
        if(refuse_start()) return;
        uint32_t offset = base - sim::kFlashBase;
        // One lookup is enough: an aligned unit of at most 128 bytes cannot cross an 8 KiB page.
        if(write_protected[offset / kPageSize]) {
            flag(FLASH_NSSR_WRPERR);
            return;
        }
        // A quad-word is programmed only over erased flash, unless every bit is cleared.
        const uint8_t* current = flash_content(offset);
        // Each quad-word of a burst is judged alone, but a single failure rejects the whole burst.
        for(uint32_t q = 0; q < unit; q += kQuadWord) {
            bool erased = true, zeros = true;
            for(uint32_t i = 0; i < kQuadWord; i++) {
                erased &= current[q + i] == 0xFF;
                zeros &= data[q + i] == 0x00;
            }
            if(!erased && !zeros) {
                flag(FLASH_NSSR_PROGERR);
                return;
            }
        }
        begin(unit == kBurst ? kFlashBurstProgramNs : kFlashQuadWordProgramNs, 0);
        std::array<uint8_t, kBurst> programmed;
        memcpy(programmed.data(), data, unit);
        // Carries its own copy of the data, because buffer_ may already be filling with the next
        // unit.
        finish_ = [this, offset, unit, programmed] {
            if(take_injected_operr()) return;
            uint8_t merged[kBurst];
            const uint8_t* current = flash_content(offset);
            // 0xFF & 0x5A gives 0x5A on erased flash; 0x5A & 0x00 gives 0x00 when a quad-word is
            // cleared.
            for(uint32_t i = 0; i < unit; i++) merged[i] = current[i] & programmed[i];
            // While the page is open this updates the trap's saved copy, which the memory receives
            // when the page closes.
            flash_memory_write(offset, merged, unit);
            if(write_observer) write_observer(offset, unit);
            (unit == kBurst ? counts.bursts : counts.quad_words)++;
            end_of_operation();
        };
    }

    void start_option_programming() {
        if(refuse_start()) return;
        begin(kFlashOptionProgramNs, FLASH_NSCR_OPTSTRT);
        // Fixes the value at the start; later writes to the option register do not alter what is
        // programmed.
        uint32_t options = stored(kOPTR);
        finish_ = [this, options] {
            if(inject_optwerr) {
                inject_optwerr = false;
                flag(FLASH_NSSR_OPTWERR);
                return;
            }
            programmed_options_ = options;
            counts.option_programs++;
            end_of_operation();
        };
    }

    // Used up by the first erase or programming to finish, which then changes no memory, counts
    // nothing and sets no EOP.
    bool take_injected_operr() {
        if(!inject_operr) return false;
        inject_operr = false;
        flag(FLASH_NSSR_OPERR);
        return true;
    }

    // EOPIE is looked at when the operation ends, not when it starts.
    void end_of_operation() {
        if(stored(kNSCR) & FLASH_NSCR_EOPIE) flag(FLASH_NSSR_EOP);
    }

    // Completes an operation whose time has come.
    void settle() {
        if(stuck_busy || busy_until_ > sim::now()) return;
        busy_until_ = sim::kForever;
        store(kNSCR, stored(kNSCR) & ~(FLASH_NSCR_STRT | FLASH_NSCR_OPTSTRT));
        // Moved out before the call: a store collected while it runs can start a new operation and
        // assign finish_, which would destroy the closure being executed.
        auto finish = std::move(finish_);
        finish_ = nullptr;
        if(finish) finish();
        // Comes after finish(), so the erased check sees the finished operation's result.
        if(start_when_idle_) start_programming();
    }

    static void on_store(uint32_t address, uint32_t value);

    unsigned key_stage_ = 0;
    unsigned option_key_stage_ = 0;
    bool keys_broken_ = false;
    sim::Time busy_until_ = sim::kForever;
    std::function<void()> finish_;
    uint8_t buffer_[kBurst];
    uint32_t buffer_base_ = 0;
    uint32_t buffer_unit_ = kQuadWord;
    uint32_t buffer_used_ = 0;
    bool start_when_idle_ = false;
    bool rejected_store_ = false;
};

// Null until install_flash() has run, which must precede any host call that uses it.
Flash* flash = nullptr;

// The trap's handler receives only an address and a value, so the instance comes from the global
// pointer.
void Flash::on_store(uint32_t address, uint32_t value) {
    flash->program(address, value);
}

}  // namespace

void install_flash() {
    flash = new Flash();
    flash->size_register = new FlashSizeRegister();
    register_block(flash);
    register_block(flash->size_register);
}

void flash_power_on() {}

void flash_set_size_register(uint16_t kib) {
    flash->size_register->kib = kib;
}

// Page numbers wrap: kMaxPages + 3 means page 3.
void flash_set_write_protected(unsigned page, bool is_protected) {
    flash->write_protected[page % kMaxPages] = is_protected;
}

void flash_inject_operation_error() {
    flash->inject_operr = true;
}

// The change is announced because reads of this block count as steady. After release, an overdue
// operation completes at the next register access.
void flash_set_stuck_busy(bool stuck) {
    flash->stuck_busy = stuck;
    sim::note_change();
}

void flash_inject_option_write_error() {
    flash->inject_optwerr = true;
}

// Takes effect at once and again at each later reset.
void flash_set_option_register(uint32_t optr) {
    flash->option_reset = optr;
    flash->programmed_options_ = optr;
    flash->store(kOPTR, optr);
    sim::note_change();
}

FlashCounts flash_counts() {
    return flash->counts;
}

uint32_t flash_page_erase_count(unsigned page) {
    return flash->page_erases[page % kMaxPages];
}

// An empty observer turns reporting off, as it is tested before each call.
void flash_set_write_observer(FlashWriteObserver observer) {
    write_observer = std::move(observer);
}

// Closing first delivers waiting stores and restores open pages, so the data goes straight into
// the memory. Protection, the erased check, the counts and the observer are all bypassed.
void flash_load(uint32_t offset, const void* data, size_t size) {
    flash_trap_close();
    flash_memory_write(offset, data, size);
}

}  // namespace stm32u5
