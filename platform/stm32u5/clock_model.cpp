// The reset and clock controller and the power controller: oscillators that become ready after
// their start-up time, the main PLL's lock, the system clock switch that sets the core's clock,
// the peripheral reset lines, the backup domain's control, voltage scaling.
//
// Rules of the part it enforces: an oscillator's ready flag rises only its start-up time after it
// is enabled and drops when it is disabled; the system clock switch takes only a ready source
// (SWS keeps the old one otherwise); voltage scaling reports ready after its change.
// Not modelled: the flash wait states against the clock (ACR LATENCY is not checked), the PLL's
// input, VCO and output ranges, the maximum frequency of each voltage range, writes to a running
// PLL's configuration, the clock security system, the peripherals' kernel clocks besides those
// the models read.

#include "platform/stm32u5/clock_model.h"

#include <initializer_list>

#include "platform/chip/irq.h"
#include "platform/chip/pwr.h"
#include "platform/chip/rcc.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

// Start-up times in the range the datasheet gives.
constexpr sim::Time kMsiStartup = 5 * sim::kMicrosecond;
constexpr sim::Time kHsiStartup = 3 * sim::kMicrosecond;
constexpr sim::Time kHsi48Startup = 5 * sim::kMicrosecond;
constexpr sim::Time kHseStartup = 2 * sim::kMillisecond;
constexpr sim::Time kLseStartup = 250 * sim::kMillisecond;
constexpr sim::Time kLsiStartup = 260 * sim::kMicrosecond;
constexpr sim::Time kPllLock = 40 * sim::kMicrosecond;
constexpr sim::Time kClockSwitch = 1 * sim::kMicrosecond;
constexpr sim::Time kVoltageScaling = 20 * sim::kMicrosecond;

constexpr uint32_t kMsiResetHz = 4000000;
constexpr uint32_t kHsiHz = 16000000;
constexpr uint32_t kLseHz = 32768;
// Indexed by the MSISRANGE field: range 0 gives 48 MHz and range 4, which Rcc::reset() selects,
// gives 4 MHz.
constexpr uint32_t kMsiRangesHz[16] = {48000000, 24000000, 16000000, 12000000, 4000000, 2000000, 1330000, 1000000,
                                       3072000,  1536000,  1024000,  768000,   400000,  200000,  133000,  100000};

constexpr uint32_t kCR = 0x00, kCFGR1 = 0x1C, kCFGR2 = 0x20, kPLL1CFGR = 0x28, kPLL1DIVR = 0x34, kCIFR = 0x54,
                   kCICR = 0x58, kBDCR = 0xF0, kCSR = 0xF4;
// Both MSI outputs start enabled and ready, so the core has a clock at reset without waiting for a
// start-up time.
constexpr uint32_t kCRResetValue = RCC_CR_MSISON | RCC_CR_MSISRDY | RCC_CR_MSIKON | RCC_CR_MSIKRDY;
constexpr uint32_t kPowerOnResetFlags = RCC_CSR_PINRSTF | RCC_CSR_BORRSTF;

// An oscillator: its enable bit, its ready bit, its start-up time.
struct Oscillator {
    uint32_t on;
    uint32_t ready;
    sim::Time startup;
};
// The PLLs are handled as oscillators whose start-up time is the lock time. An entry's position is
// also its index in Rcc::ready_at_.
constexpr Oscillator kCrOscillators[] = {
    {RCC_CR_MSISON, RCC_CR_MSISRDY, kMsiStartup}, {RCC_CR_MSIKON, RCC_CR_MSIKRDY, kMsiStartup},
    {RCC_CR_HSION, RCC_CR_HSIRDY, kHsiStartup},   {RCC_CR_HSI48ON, RCC_CR_HSI48RDY, kHsi48Startup},
    {RCC_CR_SHSION, RCC_CR_SHSIRDY, kHsiStartup}, {RCC_CR_HSEON, RCC_CR_HSERDY, kHseStartup},
    {RCC_CR_PLL1ON, RCC_CR_PLL1RDY, kPllLock},    {RCC_CR_PLL2ON, RCC_CR_PLL2RDY, kPllLock},
    {RCC_CR_PLL3ON, RCC_CR_PLL3RDY, kPllLock},
};
constexpr Oscillator kBdcrOscillators[] = {
    {RCC_BDCR_LSEON, RCC_BDCR_LSERDY, kLseStartup},
    {RCC_BDCR_LSION, RCC_BDCR_LSIRDY, kLsiStartup},
};

// Backup domain state lives in memory shared with later runs, so it can survive a reset.
struct BackupClock {
    // clock_share_backup() lays this struct over the bdcr word of the backup domain's shared
    // memory, so a field added here would overlap whatever follows that word.
    uint32_t bdcr;
};

// No timer drives this model. A write that starts an oscillator or a clock switch only records
// when the change is due, and the next register access applies it through settle(). next_change()
// publishes the earliest due time.
class Rcc : public Block {
public:
    Rcc() : Block("RCC", 0x46020C00, 0x400) {}

    void reset() override {
        Block::reset();
        clocks_changed();
        // The arrays are zero-initialised, and zero would count as already due; kForever marks a
        // slot with nothing pending. The shared BDCR value is left alone, as it outlives a system
        // reset.
        for(auto& at : ready_at_) at = sim::kForever;
        for(auto& at : bdcr_ready_at_) at = sim::kForever;
        switch_at_ = sim::kForever;
        store(kCR, kCRResetValue);
        store(kCSR, reset_flags);
        store(0x08, 4u << RCC_ICSCR1_MSISRANGE_Pos | 4u << RCC_ICSCR1_MSIKRANGE_Pos);
        store(kPLL1DIVR, 0x01010280);
    }

    uint32_t read(uint32_t offset) override {
        settle();
        if(offset == kBDCR) return backup->bdcr;
        return stored(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        // Changes already due are applied under the old register values before the new value is
        // looked at.
        settle();
        // settle() may have cached fresh rates while switching the clock, so the cache is dropped
        // again before the registers change.
        clocks_changed();
        switch(offset) {
        case kCR: write_cr(value); break;
        case kCFGR1:
            // SWS is read-only to firmware and keeps naming the source in use. The requested
            // source in SW is examined only when switch_at_ falls due.
            store(offset, (stored(offset) & RCC_CFGR1_SWS_Msk) | (value & ~RCC_CFGR1_SWS_Msk));
            switch_at_ = sim::now() + kClockSwitch;
            break;
        case kCFGR2:
            store(offset, value);
            // The prescalers act at once, and the store must come first because the rates are
            // computed from the stored register.
            apply_core_clock();
            break;
        case kCICR: store(kCIFR, stored(kCIFR) & ~value); break;
        case kBDCR: write_bdcr(value); break;
        case kCSR:
            // Without RMVF the top byte keeps its stored reset flags, and only the lower 24 bits
            // take the written value.
            store(offset, (value & RCC_CSR_RMVF) ? 0 : (stored(offset) & 0xFF000000) | (value & 0x00FFFFFF));
            break;
        default:
            if(is_reset_register(offset)) {
                // Only bits going from 0 to 1 reset a peripheral: with 0x1 stored, writing 0x3
                // raises 0x2 alone. Writing the same value again, or clearing bits, resets
                // nothing.
                uint32_t raised = value & ~stored(offset);
                store(offset, value);
                if(raised) peripheral_reset(offset, raised);
            } else {
                store(offset, value);
            }
        }
    }

    sim::Time next_change() override {
        sim::Time next = switch_at_;
        for(auto at : ready_at_) next = at < next ? at : next;
        for(auto at : bdcr_ready_at_) next = at < next ? at : next;
        return next;
    }

    uint32_t source_hz(unsigned source) const {
        switch(source) {
        case RCC_SYSCLKSOURCE_MSI: return msis_hz();
        case RCC_SYSCLKSOURCE_HSI: return kHsiHz;
        case RCC_SYSCLKSOURCE_HSE: return hse_hz;
        // pll1_hz() calls back into this function, but only with MSI, HSI or HSE, so the recursion
        // ends after one level.
        default: return pll1_hz();
        }
    }

    // The bus clocks, worked out again only after something they depend on changed: every
    // peripheral's timing asks for them.
    uint32_t sysclk_hz() const { return rates().sysclk; }
    uint32_t hclk_hz() const { return rates().hclk; }
    uint32_t pclk_hz() const { return rates().pclk; }
    // A change of any register or crystal the clocks derive from.
    void clocks_changed() { rates_valid_ = false; }

    uint32_t hse_hz = 16000000;
    bool hse_starts = true;
    bool lse_starts = true;
    // Copied into CSR by reset(), so a new value shows only after the next reset.
    uint32_t reset_flags = kPowerOnResetFlags;
    BackupClock* backup = nullptr;

private:
    struct Rates {
        uint32_t sysclk, hclk, pclk;
    };
    // Divides SYSCLK down to HCLK and then PCLK. HPRE values below 8 and PPRE1 values below 4 mean
    // no division. The HPRE steps need a table because they jump from 16 to 64: value 11 shifts by
    // 4, value 12 by 6. With SYSCLK at 16 MHz, HPRE 9 shifts by 2 for an HCLK of 4 MHz, and PPRE1
    // 5 shifts by 2 again for a PCLK of 1 MHz.
    const Rates& rates() const {
        if(!rates_valid_) {
            uint32_t sysclk = source_hz((stored(kCFGR1) & RCC_CFGR1_SWS_Msk) >> RCC_CFGR1_SWS_Pos);
            uint32_t hpre = (stored(kCFGR2) & RCC_CFGR2_HPRE_Msk) >> RCC_CFGR2_HPRE_Pos;
            static constexpr unsigned kShift[8] = {1, 2, 3, 4, 6, 7, 8, 9};
            uint32_t hclk = hpre < 8 ? sysclk : sysclk >> kShift[hpre - 8];
            uint32_t ppre = (stored(kCFGR2) & RCC_CFGR2_PPRE1_Msk) >> RCC_CFGR2_PPRE1_Pos;
            rates_ = {sysclk, hclk, ppre < 4 ? hclk : hclk >> (ppre - 3)};
            rates_valid_ = true;
        }
        return rates_;
    }
    mutable Rates rates_ {};
    mutable bool rates_valid_ = false;

    static bool is_reset_register(uint32_t offset) { return offset >= 0x60 && offset <= 0x80; }

    uint32_t msis_hz() const {
        uint32_t icscr1 = stored(0x08);
        // Until MSIRGSEL is set, the range field in this register is ignored and the reset
        // frequency applies.
        if(!(icscr1 & RCC_ICSCR1_MSIRGSEL)) return kMsiResetHz;
        return kMsiRangesHz[(icscr1 & RCC_ICSCR1_MSISRANGE_Msk) >> RCC_ICSCR1_MSISRANGE_Pos];
    }

    // The M, N and R fields each hold their factor less one. From HSI at 16 MHz, fields 3, 79 and
    // 1 mean 16 / 4 * 80 / 2 = 160 MHz. The product is kept in 64 bits because it can exceed 32
    // before the division by R. With no source selected the result is 0.
    uint32_t pll1_hz() const {
        uint32_t config = stored(kPLL1CFGR);
        uint32_t divider = stored(kPLL1DIVR);
        uint32_t source = (config & RCC_PLL1CFGR_PLL1SRC_Msk) >> RCC_PLL1CFGR_PLL1SRC_Pos;
        uint64_t input = source == RCC_PLLSOURCE_NONE ? 0 : source_hz(source == RCC_PLLSOURCE_HSE ? RCC_SYSCLKSOURCE_HSE
                                                                   : source == RCC_PLLSOURCE_HSI ? RCC_SYSCLKSOURCE_HSI
                                                                                                 : RCC_SYSCLKSOURCE_MSI);
        uint64_t m = ((config & RCC_PLL1CFGR_PLL1M_Msk) >> RCC_PLL1CFGR_PLL1M_Pos) + 1;
        uint64_t n = ((divider & RCC_PLL1DIVR_PLL1N_Msk) >> RCC_PLL1DIVR_PLL1N_Pos) + 1;
        uint64_t r = ((divider & RCC_PLL1DIVR_PLL1R_Msk) >> RCC_PLL1DIVR_PLL1R_Pos) + 1;
        return uint32_t(input / m * n / r);
    }

    // Asked when the start-up time ends, not when the enable bit is written. PLL1 needs its
    // selected source to be ready by then; PLL2 and PLL3 are not checked against theirs.
    bool oscillator_can_start(uint32_t on) const {
        if(on == RCC_CR_HSEON) return hse_starts;
        if(on == RCC_CR_PLL1ON) {
            uint32_t source = (stored(kPLL1CFGR) & RCC_PLL1CFGR_PLL1SRC_Msk) >> RCC_PLL1CFGR_PLL1SRC_Pos;
            uint32_t cr = stored(kCR);
            return (source == RCC_PLLSOURCE_HSE && (cr & RCC_CR_HSERDY)) ||
                   (source == RCC_PLLSOURCE_HSI && (cr & RCC_CR_HSIRDY)) ||
                   (source == RCC_PLLSOURCE_MSI && (cr & RCC_CR_MSISRDY));
        }
        return true;
    }

    void write_cr(uint32_t value) {
        uint32_t ready_bits = 0;
        for(const Oscillator& o : kCrOscillators) ready_bits |= o.ready;
        // Ready flags come from the stored register, so firmware cannot set or clear them by
        // writing.
        uint32_t cr = (stored(kCR) & ready_bits) | (value & ~ready_bits);
        for(size_t i = 0; i < sizeof(kCrOscillators) / sizeof(kCrOscillators[0]); i++) {
            const Oscillator& o = kCrOscillators[i];
            if(!(cr & o.on)) {
                cr &= ~o.ready;
                ready_at_[i] = sim::kForever;
            } else if(!(cr & o.ready) && ready_at_[i] == sim::kForever) {
                ready_at_[i] = sim::now() + o.startup;
            }
        }
        store(kCR, cr);
    }

    void write_bdcr(uint32_t value) {
        if(!backup_domain_writable()) return;
        // A domain reset overrides the rest of the written value: pending starts are cancelled,
        // and the RTC and tamper blocks are reset too.
        if(value & RCC_BDCR_BDRST) {
            backup->bdcr = RCC_BDCR_BDRST;
            for(auto& at : bdcr_ready_at_) at = sim::kForever;
            backup_domain_power_on_reset();
            return;
        }
        uint32_t ready_bits = RCC_BDCR_LSERDY | RCC_BDCR_LSIRDY | RCC_BDCR_LSESYSRDY | RCC_BDCR_LSECSSD;
        uint32_t bdcr = (backup->bdcr & ready_bits) | (value & ~ready_bits);
        for(size_t i = 0; i < 2; i++) {
            const Oscillator& o = kBdcrOscillators[i];
            if(!(bdcr & o.on)) {
                bdcr &= ~o.ready;
                bdcr_ready_at_[i] = sim::kForever;
            } else if(!(bdcr & o.ready) && bdcr_ready_at_[i] == sim::kForever) {
                // An LSE that is set not to start stays at kForever, so LSERDY never rises from
                // this write; a later BDCR write with LSEON still set decides again.
                bdcr_ready_at_[i] = (i == 0 && !lse_starts) ? sim::kForever : sim::now() + o.startup;
            }
        }
        // LSESYSRDY needs both LSESYSEN and LSERDY. This covers enabling it after LSE is ready;
        // settle() covers the opposite order.
        if((bdcr & RCC_BDCR_LSESYSEN) && (bdcr & RCC_BDCR_LSERDY)) bdcr |= RCC_BDCR_LSESYSRDY;
        if(!(bdcr & RCC_BDCR_LSESYSEN)) bdcr &= ~RCC_BDCR_LSESYSRDY;
        backup->bdcr = bdcr;
    }

    void backup_domain_power_on_reset();

    // Brings the registers up to the present: oscillators that became ready, a clock switch.
    void settle() {
        clocks_changed();
        sim::Time now = sim::now();
        uint32_t cr = stored(kCR);
        for(size_t i = 0; i < sizeof(kCrOscillators) / sizeof(kCrOscillators[0]); i++) {
            if(ready_at_[i] > now) continue;
            if(!oscillator_can_start(kCrOscillators[i].on)) {
                // A failed start is dropped, not retried. The next CR write with the enable bit
                // still set starts the wait again.
                ready_at_[i] = sim::kForever;
                continue;
            }
            cr |= kCrOscillators[i].ready;
            ready_at_[i] = sim::kForever;
        }
        store(kCR, cr);
        for(size_t i = 0; i < 2; i++) {
            if(bdcr_ready_at_[i] > now) continue;
            backup->bdcr |= kBdcrOscillators[i].ready;
            if(i == 0 && (backup->bdcr & RCC_BDCR_LSESYSEN)) backup->bdcr |= RCC_BDCR_LSESYSRDY;
            bdcr_ready_at_[i] = sim::kForever;
        }
        // The request is used up whether or not it succeeds. If the wanted source is not ready,
        // SWS keeps the old one until another CFGR1 write asks again.
        if(switch_at_ <= now) {
            switch_at_ = sim::kForever;
            uint32_t wanted = stored(kCFGR1) & RCC_CFGR1_SW_Msk;
            // Indexed by the SW field, so the order must follow its encoding: MSI, HSI, HSE, PLL1.
            static constexpr uint32_t kReadyOf[4] = {RCC_CR_MSISRDY, RCC_CR_HSIRDY, RCC_CR_HSERDY, RCC_CR_PLL1RDY};
            if(cr & kReadyOf[wanted]) {
                store(kCFGR1, (stored(kCFGR1) & ~RCC_CFGR1_SWS_Msk) | (wanted << RCC_CFGR1_SWS_Pos));
                apply_core_clock();
            }
        }
    }

    void apply_core_clock() {
        uint32_t hz = hclk_hz();
        // A rate of 0, as from a PLL without a source, leaves the core clock as it was. SysTick is
        // told only after a real change, once the new rate is in place.
        if(hz && hz != sim::core_clock_hz()) {
            sim::set_core_clock_hz(hz);
            systick_follow_clock();
        }
    }

    sim::Time ready_at_[sizeof(kCrOscillators) / sizeof(kCrOscillators[0])] = {};
    sim::Time bdcr_ready_at_[2] = {};
    sim::Time switch_at_ = sim::kForever;
};

// Voltage scaling uses the same scheme as Rcc: a write to VOSR records when the change is due, and
// a later read of VOSR raises the ready flags.
class Pwr : public Block {
public:
    Pwr() : Block("PWR", 0x46020800, 0x400) {}

    void reset() override {
        Block::reset();
        store(0x0C, PWR_VOSR_VOSRDY | PWR_VOSR_BOOSTRDY);
        vos_ready_at_ = sim::kForever;
    }

    uint32_t read(uint32_t offset) override {
        if(offset == 0x0C && vos_ready_at_ <= sim::now()) {
            // BOOSTRDY rises only if the booster is enabled when the change completes, while
            // VOSRDY rises regardless.
            store(0x0C, stored(0x0C) | PWR_VOSR_VOSRDY | ((stored(0x0C) & PWR_VOSR_BOOSTEN) ? PWR_VOSR_BOOSTRDY : 0));
            vos_ready_at_ = sim::kForever;
        }
        if(offset == 0x3C) {
            uint32_t vosr = stored(0x0C);
            return ((vosr & PWR_VOSR_VOS_Msk) >> PWR_VOSR_VOS_Pos) << PWR_SVMSR_ACTVOS_Pos |
                   ((vosr & PWR_VOSR_VOSRDY) ? PWR_SVMSR_ACTVOSRDY : 0) |
                   ((stored(0x10) & PWR_SVMCR_IO2SV) ? PWR_SVMSR_VDDIO2RDY : 0) |
                   ((stored(0x10) & PWR_SVMCR_USV) ? PWR_SVMSR_VDDUSBRDY : 0);
        }
        return stored(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        if(offset == 0x0C) {
            uint32_t ready = PWR_VOSR_VOSRDY | PWR_VOSR_BOOSTRDY;
            // Only a new voltage range or a toggled BOOSTEN drops the ready flags and starts the
            // 20 us wait. Other writes keep the flags as they were.
            bool changed = (value ^ stored(0x0C)) & (PWR_VOSR_VOS_Msk | PWR_VOSR_BOOSTEN);
            store(0x0C, changed ? (value & ~ready) : ((stored(0x0C) & ready) | (value & ~ready)));
            if(changed) vos_ready_at_ = sim::now() + kVoltageScaling;
            return;
        }
        store(offset, value);
    }

    sim::Time next_change() override { return vos_ready_at_; }

    // The single gate for the whole backup domain: BDCR writes here and the RTC and tamper models
    // reach it through backup_domain_writable().
    bool backup_writable() const { return stored(0x28) & PWR_DBPR_DBP; }

private:
    sim::Time vos_ready_at_ = sim::kForever;
};

struct Clock {
    Rcc rcc;
    Pwr pwr;
};
Clock* clock = nullptr;

}  // namespace

void Rcc::backup_domain_power_on_reset() {
    backup_domain_reset();
}

void install_clock() {
    clock = new Clock();
    // Private storage gives BDCR a home until clock_share_backup() redirects it to shared memory.
    // That call uses the clock object, so this function must run first.
    clock->rcc.backup = new BackupClock();
    register_block(&clock->rcc);
    register_block(&clock->pwr);
}

void clock_power_on() {
    // Rcc::reset() rewrites the registers without touching the core clock, so the matching 4 MHz
    // is set here.
    sim::set_core_clock_hz(kMsiResetHz);
}

void clock_share_backup(void* shared) {
    clock->rcc.backup = static_cast<BackupClock*>(shared);
}

uint32_t clock_hclk_hz() {
    return clock->rcc.hclk_hz();
}

uint32_t clock_pclk_hz() {
    return clock->rcc.pclk_hz();
}

uint32_t clock_sysclk_hz() {
    return clock->rcc.sysclk_hz();
}

bool clock_lse_ready() {
    return clock->rcc.backup->bdcr & RCC_BDCR_LSERDY;
}

// Only the two low bits of the selection count, so 6 picks HSI just as 2 does. Selection 3 means
// LSE or MSIK, depending on the peripheral that asks.
uint32_t clock_kernel_hz(unsigned selection, bool fourth_is_lse) {
    static constexpr uint32_t kMsikHz = 4000000;
    switch(selection & 3) {
    case 0: return clock_pclk_hz();
    case 1: return clock_sysclk_hz();
    case 2: return kHsiHz;
    default: return fourth_is_lse ? kLseHz : kMsikHz;
    }
}

bool backup_domain_writable() {
    return clock->pwr.backup_writable();
}

void clock_set_hse(uint32_t hz, bool starts) {
    clock->rcc.hse_hz = hz;
    clock->rcc.hse_starts = starts;
    // The PLL and the bus clocks may derive from the crystal, so cached rates must be dropped
    // along with the old frequency.
    clock->rcc.clocks_changed();
}

void clock_set_lse_starts(bool starts) {
    clock->rcc.lse_starts = starts;
}

void clock_fail_hse() {
    // Stores directly, because a CR write through the model would keep the ready flag until it saw
    // HSEON cleared. The flag and the stopped oscillator are in place before the exception is
    // pended, so its handler finds them.
    clock->rcc.store(kCIFR, clock->rcc.stored(kCIFR) | RCC_CIFR_CSSF);
    clock->rcc.store(kCR, clock->rcc.stored(kCR) & ~(RCC_CR_HSERDY | RCC_CR_HSEON));
    clock->rcc.clocks_changed();
    sim::set_pending(2);
}

void clock_fail_lse() {
    // LSEON stays set, as only the ready flag is lost. Plain BDCR writes preserve LSECSSD, while a
    // domain reset through BDRST clears it.
    clock->rcc.backup->bdcr = (clock->rcc.backup->bdcr | RCC_BDCR_LSECSSD) & ~RCC_BDCR_LSERDY;
    irq_request(TAMP_IRQn, true);
}

void clock_set_reset_flags(uint32_t csr_flags) {
    clock->rcc.reset_flags = csr_flags;
}

}  // namespace stm32u5
