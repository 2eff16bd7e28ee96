// The backup domain: the real-time clock (calendar counting seconds from the RTC clock, write
// protection keys, INIT mode, shadow-register synchronisation), the tamper unit with its backup
// registers, and the backup SRAM. Its state sits in memory shared with later runs, so a test can
// keep it across resets of the twin.
//
// Rules of the part it enforces: nothing in the domain takes a write until the power controller
// grants backup-domain access; the RTC's registers take writes only after the two-key unlock
// (a wrong key locks them again), the calendar and prescaler only in INIT mode once INITF is
// set; the shadow registers resynchronise two RTC clocks after RSF is cleared; the calendar runs
// only from a ready LSE or LSI with RTCEN set.
// Not modelled: alarms, wake-up timer, time stamps, the tamper inputs' detection, calibration,
// the secure/privileged protections, the daylight-saving and sub-second shift operations.

#include "platform/stm32u5/backup_domain_model.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/chip/memory_map.h"
#include "platform/chip/rcc.h"
#include "platform/chip/rtc.h"
#include "platform/chip/tamp.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

constexpr uint32_t kTR = 0x00, kDR = 0x04, kSSR = 0x08, kICSR = 0x0C, kPRER = 0x10, kWPR = 0x24, kSR = 0x50,
                   kSCR = 0x5C;
constexpr uint32_t kDRResetValue = 0x00002101;  // Monday 2000-01-01
constexpr uint32_t kPRERResetValue = 0x007F00FF;
// INIT mode and the shadow registers follow two periods of the 32768 Hz clock.
constexpr sim::Time kRtcSync = 61 * sim::kMicrosecond;
constexpr sim::Time kRtcInit = 61 * sim::kMicrosecond;

// Shared with later runs.
struct Shared {
    uint32_t bdcr;
    int64_t seconds;        // calendar, seconds since 2000-01-01
    uint64_t fraction_ns;   // part of the current second
    bool keep;
};
Shared* shared = nullptr;

uint32_t bcd(uint32_t value) {
    return (value / 10) << 4 | (value % 10);
}

uint32_t from_bcd(uint32_t value) {
    return (value >> 4) * 10 + (value & 0xF);
}

// Days since 2000-01-01 of a civil date and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = unsigned(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468 - 10957;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468 + 10957;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = unsigned(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

class Rtc : public Block {
public:
    Rtc() : Block("RTC", 0x46007800, 0x400) {}

    // The backup domain keeps its registers through a system reset.
    void reset() override {}

    void domain_reset() {
        Block::reset();
        store(kDR, kDRResetValue);
        store(kPRER, kPRERResetValue);
        store(kICSR, 0x7);  // ALRAWF, ALRBWF, WUTWF
        shared->seconds = 0;
        shared->fraction_ns = 0;
        on_power_on();
    }

    void on_power_on() {
        last_update_ = 0;
        keys_ = 0;
        init_ready_at_ = sim::kForever;
        sync_at_ = sim::kForever;
    }

    uint32_t read(uint32_t offset) override {
        advance();
        sim::Time now = sim::now();
        if(offset == kICSR) {
            uint32_t icsr = stored(kICSR);
            if(init_ready_at_ <= now) icsr |= RTC_ICSR_INITF;
            if(sync_at_ <= now) icsr |= RTC_ICSR_RSF;
            if(shared->seconds != 0 || stored(kDR) != kDRResetValue) icsr |= RTC_ICSR_INITS;
            return icsr;
        }
        if(offset == kTR || offset == kDR) {
            if(!initialising()) compose();
            return stored(offset);
        }
        if(offset == kSSR) {
            uint32_t prediv_s = stored(kPRER) & RTC_PRER_PREDIV_S_Msk;
            return prediv_s - uint32_t(shared->fraction_ns * (prediv_s + 1) / sim::kSecond);
        }
        return stored(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        advance();
        if(!backup_domain_writable()) return;
        if(offset == kWPR) {
            keys_ = (keys_ == 0 && value == RTC_WRITE_PROTECTION_KEY1) ? 1
                    : (keys_ == 1 && value == RTC_WRITE_PROTECTION_KEY2) ? 2
                                                                          : 0;
            return;
        }
        if(offset == kSCR) {
            store(kSR, stored(kSR) & ~value);
            return;
        }
        bool unlocked = keys_ == 2;
        if(offset == kICSR) {
            uint32_t icsr = stored(kICSR);
            if(!(value & RTC_ICSR_RSF)) {
                icsr &= ~RTC_ICSR_RSF;
                sync_at_ = sim::now() + kRtcSync;
            }
            if(unlocked) {
                bool enter = (value & RTC_ICSR_INIT) && !(icsr & RTC_ICSR_INIT);
                bool leave = !(value & RTC_ICSR_INIT) && (icsr & RTC_ICSR_INIT);
                icsr = (icsr & ~(RTC_ICSR_INIT | RTC_ICSR_BIN_Msk | RTC_ICSR_BCDU_Msk)) |
                       (value & (RTC_ICSR_INIT | RTC_ICSR_BIN_Msk | RTC_ICSR_BCDU_Msk));
                if(enter) {
                    compose();
                    init_ready_at_ = sim::now() + kRtcInit;
                }
                if(leave) {
                    init_ready_at_ = sim::kForever;
                    load_calendar();
                    sync_at_ = sim::now() + kRtcSync;
                }
            }
            store(kICSR, icsr & ~(RTC_ICSR_INITF | RTC_ICSR_RSF));
            return;
        }
        if(!unlocked && offset != 0x1C && offset != 0x20) return;
        if((offset == kTR || offset == kDR || offset == kPRER) && !initialising()) return;
        store(offset, value);
    }

    sim::Time next_change() override {
        sim::Time next = init_ready_at_ < sync_at_ ? init_ready_at_ : sync_at_;
        return next > sim::now() ? next : sim::kForever;
    }

private:
    bool initialising() const { return init_ready_at_ <= sim::now(); }

    bool running() const {
        uint32_t bdcr = shared->bdcr;
        uint32_t source = (bdcr & RCC_BDCR_RTCSEL_Msk) >> RCC_BDCR_RTCSEL_Pos;
        bool clocked = (source == 1 && (bdcr & RCC_BDCR_LSERDY)) || (source == 2 && (bdcr & RCC_BDCR_LSIRDY));
        return clocked && (bdcr & RCC_BDCR_RTCEN) && !(stored(kICSR) & RTC_ICSR_INIT);
    }

    void advance() {
        sim::Time now = sim::now();
        if(running() && now > last_update_) {
            uint64_t total = shared->fraction_ns + (now - last_update_);
            shared->seconds += int64_t(total / sim::kSecond);
            shared->fraction_ns = total % sim::kSecond;
        }
        last_update_ = now;
    }

    // The calendar registers from the running count.
    void compose() {
        int64_t days = shared->seconds / 86400;
        uint32_t second_of_day = uint32_t(shared->seconds % 86400);
        int64_t year;
        unsigned month, day;
        civil_from_days(days, year, month, day);
        unsigned weekday = unsigned((days + 5) % 7) + 1;  // 2000-01-01 was a Saturday; Monday = 1
        store(kTR, bcd(second_of_day % 60) | bcd(second_of_day / 60 % 60) << 8 | bcd(second_of_day / 3600) << 16);
        store(kDR, bcd(day) | bcd(month) << 8 | weekday << 13 | bcd(uint32_t(year % 100)) << 16);
    }

    // The running count from the calendar registers written in INIT mode.
    void load_calendar() {
        uint32_t tr = stored(kTR), dr = stored(kDR);
        int64_t days = days_from_civil(2000 + from_bcd(dr >> 16 & 0xFF), from_bcd(dr >> 8 & 0x1F), from_bcd(dr & 0x3F));
        shared->seconds = days * 86400 + from_bcd(tr >> 16 & 0x3F) * 3600 + from_bcd(tr >> 8 & 0x7F) * 60 + from_bcd(tr & 0x7F);
        shared->fraction_ns = 0;
    }

    sim::Time last_update_ = 0;
    unsigned keys_ = 0;
    sim::Time init_ready_at_ = sim::kForever;
    sim::Time sync_at_ = sim::kForever;
};

class Tamp : public Block {
public:
    Tamp() : Block("TAMP", 0x46007C00, 0x400) {}

    void reset() override {}

    void write(uint32_t offset, uint32_t value) override {
        if(!backup_domain_writable()) return;
        if(offset == 0x3C) {
            store(0x30, stored(0x30) & ~value);
            return;
        }
        store(offset, value);
    }
};

struct BackupDomain {
    Rtc rtc;
    Tamp tamp;
};
BackupDomain* domain = nullptr;

}  // namespace

void install_backup_domain() {
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if(memory == MAP_FAILED) abort();
    shared = static_cast<Shared*>(memory);
    clock_share_backup(&shared->bdcr);
    map_pages(0x46007000, 0x1000, true);
    map_pages(BKPSRAM_BASE, BKPSRAM_SIZE, true);
    domain = new BackupDomain();
    register_block(&domain->rtc);
    register_block(&domain->tamp);
}

void backup_domain_reset() {
    domain->rtc.domain_reset();
    domain->tamp.Block::reset();
}

void backup_domain_power_on() {
    if(!shared->keep) {
        shared->bdcr = 0;
        backup_domain_reset();
        memset(backup_sram(), 0, BKPSRAM_SIZE);
    }
    domain->rtc.on_power_on();
}

void backup_domain_keep(bool keep) {
    shared->keep = keep;
}

uint8_t* backup_sram() {
    return reinterpret_cast<uint8_t*>(uintptr_t(BKPSRAM_BASE));
}

uint32_t backup_register(unsigned index) {
    return domain->tamp.stored(0x100 + 4 * (index % 32));
}

int64_t rtc_seconds_since_2000() {
    domain->rtc.read(0x08);
    return shared->seconds;
}

}  // namespace stm32u5
