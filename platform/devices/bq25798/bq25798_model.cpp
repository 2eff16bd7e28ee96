/*
 * Simulates a battery charger on the I2C bus: firmware reads and writes its registers while a test
 * script changes the battery, adapter, thermistor and faults. Each such change ends in
 * update_charging, which works out phase and currents, followed by update_status, which turns the
 * result into status bits, latched flags and an interrupt pulse. That order matters because the
 * status is built from values the first step leaves behind. Timed events share the same state: a
 * periodic step moves charge, and others run the watchdog, the converter passes, the interrupt
 * pulse and the power switch.
 */
#include "platform/devices/bq25798/bq25798_model.h"

#include <algorithm>
#include <cmath>

#include "platform/chip/i2c.h"
#include "platform/stm32u5/gpio_model.h"

namespace bq25798 {

namespace {

constexpr unsigned kIntPort = 2, kIntPin = 0;  // PC0
constexpr sim::Time kIntPulse = 256 * sim::kMicrosecond;
constexpr sim::Time kStep = 100 * sim::kMillisecond;
constexpr sim::Time kShipDelay = 10 * sim::kSecond;
// Between the write that asks for it and the power path actually switching.
constexpr sim::Time kSwitchLatency = 50 * sim::kMicrosecond;
constexpr double kEfficiency = 0.9;
constexpr double kTrickleMa = 100;
constexpr double kTrickleBelowMv = 2200;
constexpr double kPrechargeFraction = 0.714;
constexpr double kRechargeBelowMv = 200;
constexpr double kSysMinMv = 3500;
constexpr double kPowerGoodMinMv = 3600, kPowerGoodMaxMv = 22000;
// Thermistor readings in percent, running against temperature: a higher value means colder. Cool
// and warm only show up in the status bits, while cold and hot also stop charging.
constexpr double kTsCold = 71.1, kTsCool = 68.4, kTsWarm = 44.8, kTsHot = 37.7;
constexpr double kTsPercentPerLsb = 0.0976563;

constexpr uint8_t kPartInformation = 0x19;  // part number 3 (BQ25798), revision 1

// Reset values of the writable registers.
struct Default {
    uint8_t address;
    uint8_t value;
};
constexpr Default kDefaults[] = {
    {0x00, 0x04},  // VSYSMIN 3.5 V
    {0x01, 0x01}, {0x02, 0xA4},  // VREG 4.2 V
    {0x03, 0x00}, {0x04, 0x64},  // ICHG 1 A
    {0x05, 0x24},  // VINDPM 3.6 V
    {0x06, 0x01}, {0x07, 0x2C},  // IINDPM 3 A
    {0x08, 0xC3},  // VBAT_LOWV 71.4 %, IPRECHG 120 mA
    {0x09, 0x05},  // ITERM 200 mA
    {0x0A, 0x23},  // VRECHG 200 mV
    {0x0B, 0x00}, {0x0C, 0xDC},  // VOTG 5 V
    {0x0D, 0x4B},  // IOTG
    {0x0E, 0x3D},  // timers
    {0x0F, 0xA2},  // EN_AUTO_IBATDIS, EN_CHG, EN_TERM
    {0x10, 0x85},  // VAC_OVP, WATCHDOG 40 s
    {0x11, 0x40},  // AUTO_INDET_EN
    {0x12, 0x00}, {0x13, 0x00},
    {0x14, 0x16},  // IBAT_REG, EN_IINDPM, EN_EXTILIM
    {0x15, 0xAA}, {0x16, 0xC0},
    {0x17, 0x7A}, {0x18, 0x54},
    {0x28, 0x00}, {0x29, 0x00}, {0x2A, 0x00}, {0x2B, 0x00},
    {0x2C, 0x00}, {0x2D, 0x00},
    {0x2E, 0x30},  // ADC off, 12-bit
    {0x2F, 0x00}, {0x30, 0x00},
    {0x47, 0x00},
};

bool is_writable(uint8_t address) {
    return address <= 0x18 || (address >= 0x28 && address <= 0x30) || address == 0x47;
}

// Watchdog periods by the WATCHDOG field; 0 switches it off.
constexpr sim::Time kWatchdog[] = {0,
                                   500 * sim::kMillisecond,
                                   1 * sim::kSecond,
                                   2 * sim::kSecond,
                                   20 * sim::kSecond,
                                   40 * sim::kSecond,
                                   80 * sim::kSecond,
                                   160 * sim::kSecond};

// Conversion time of one channel by ADC_SAMPLE.
constexpr sim::Time kAdcChannel[] = {24 * sim::kMillisecond, 12 * sim::kMillisecond, 6 * sim::kMillisecond,
                                     3 * sim::kMillisecond};

// Which flag bit (of the 32-bit flag word) a status bit (of the 40-bit status) raises.
struct FlagOf {
    uint8_t status_byte;
    uint8_t status_mask;
    uint8_t flag_bit;
};
constexpr FlagOf kFlagOf[] = {
    {0, 0x01, 0},  {0, 0x02, 1},  {0, 0x04, 2},  {0, 0x08, 3},  {0, 0x20, 5},  {0, 0x40, 6},
    {0, 0x80, 7},  {1, 0x01, 8},  {1, 0x1E, 12}, {1, 0xE0, 15}, {2, 0x01, 9},  {2, 0x02, 22},
    {2, 0x04, 10}, {2, 0xC0, 14}, {3, 0x02, 17}, {3, 0x04, 18}, {3, 0x08, 19}, {3, 0x10, 20},
    {3, 0x20, 21}, {4, 0x01, 24}, {4, 0x02, 25}, {4, 0x04, 26}, {4, 0x08, 27}, {4, 0x10, 28},
};

// High byte first, matching the chip's register order. Negative values are stored in two's
// complement: -100 becomes 0xFF, 0x9C.
void store16(uint8_t* registers, uint8_t address, int32_t value) {
    uint16_t raw = uint16_t(value);
    registers[address] = uint8_t(raw >> 8);
    registers[address + 1] = uint8_t(raw);
}

}  // namespace

const char* power_action_name(PowerAction action) {
    switch(action) {
    case PowerAction::None: return "none";
    case PowerAction::Shutdown: return "charger shutdown mode: the device lost its power";
    case PowerAction::ShipMode: return "charger ship mode: the device lost its power";
    case PowerAction::SystemReset: return "charger system power reset";
    }
    // Reached only for a value outside the enumerators; leaving out a default lets the compiler
    // warn when a new one lacks a name.
    return "?";
}

Charger::Charger() {
    battery_.set_open_circuit_mv(3800);
    registers_[0x48] = kPartInformation;
    reset_registers();
    update_charging(0);
    update_status();
    // The first status calculation counts its initial bits as changes. Dropping those flags keeps
    // firmware from reading start-up state as fresh events.
    registers_[0x22] = registers_[0x23] = registers_[0x24] = registers_[0x25] = 0;
    stm32u5::gpio_drive(kIntPort, kIntPin, true);
    stm32u5::i2c_bus(uint32_t(uintptr_t(I2C1))).attach(kAddress7, this);
    step_event_ = sim::schedule_in(kStep, [this] { step(); });
}

Charger::~Charger() {
    // The scheduled callbacks capture this, so any still pending must be cancelled before the
    // object goes away. An id of 0 means nothing is scheduled.
    for(sim::EventId id : {step_event_, watchdog_event_, adc_event_, pulse_event_, switch_event_}) {
        if(id) sim::cancel(id);
    }
    stm32u5::i2c_bus(uint32_t(uintptr_t(I2C1))).detach(kAddress7);
}

// Scripting.

void Charger::set_battery_present(bool present) {
    battery_.present = present;
    update_charging(0);
    update_status();
}

void Charger::set_battery_voltage(uint32_t open_circuit_mv) {
    battery_.set_open_circuit_mv(open_circuit_mv);
    // Without this, a new voltage within 200 mV of the charge limit, such as 4100 mV against 4200
    // mV, would stay in termination instead of charging again.
    terminated_ = false;
    update_charging(0);
    update_status();
}

void Charger::plug(uint32_t vbus_mv, uint32_t source_max_ma, uint8_t vbus_stat) {
    vbus_present_ = true;
    vbus_mv_ = vbus_mv;
    source_max_ma_ = source_max_ma;
    vbus_stat_ = vbus_stat;
    update_charging(0);
    update_status();
}

void Charger::unplug() {
    vbus_present_ = false;
    vbus_mv_ = 0;
    source_max_ma_ = 0;
    vbus_stat_ = 0;
    terminated_ = false;
    update_charging(0);
    update_status();
    // Shutdown and ship mode requested with an adapter present are only remembered. This starts
    // their delay, and it must follow the clearing of vbus_present_, or power_switch_changed would
    // return early again.
    if(pending_switch_) power_switch_changed();
}

void Charger::set_vbus(uint32_t vbus_mv, uint32_t source_max_ma) {
    vbus_mv_ = vbus_mv;
    source_max_ma_ = source_max_ma;
    update_charging(0);
    update_status();
}

void Charger::set_thermistor(double percent) {
    ts_percent_ = percent;
    update_charging(0);
    update_status();
}

void Charger::set_faults(uint16_t faults) {
    // Low byte to register 0x20, high byte to 0x21. Firmware cannot write either, and any bit set
    // in them stops charging until the script clears it.
    registers_[0x20] = uint8_t(faults);
    registers_[0x21] = uint8_t(faults >> 8);
    update_charging(0);
    update_status();
}

void Charger::set_bus_timeout(bool stuck) {
    stm32u5::i2c_bus(uint32_t(uintptr_t(I2C1))).set_stuck(stuck);
}

uint32_t Charger::input_current_limit_ma() const {
    return (reg16(0x06) & 0x1FF) * 10u;
}

// Oldest first, and it includes writes the chip ignored, since they are logged before the check
// for writable registers.
std::vector<uint8_t> Charger::writes_of(uint8_t address) const {
    std::vector<uint8_t> values;
    for(const RegisterWrite& w : writes_) {
        if(w.address == address) values.push_back(w.value);
    }
    return values;
}

// The bus.

bool Charger::start(bool read) {
    if(nack_) return false;
    // The first byte after a write start selects the register. A read start leaves the pointer
    // alone, so the usual sequence of writing the address, restarting and reading continues from
    // the chosen register.
    if(!read) pointer_pending_ = true;
    return true;
}

bool Charger::write(uint8_t byte) {
    if(pointer_pending_) {
        pointer_ = byte;
        pointer_pending_ = false;
        return true;
    }
    // With all_ff_ set the data is acknowledged but neither stored nor logged.
    if(!all_ff_) register_written(pointer_, byte);
    pointer_++;
    return true;
}

uint8_t Charger::read() {
    if(all_ff_) return 0xFF;
    uint8_t address = pointer_++;
    if(address >= sizeof(registers_)) return 0;
    uint8_t value = registers_[address];
    if(address >= 0x22 && address <= 0x27) registers_[address] = 0;  // flags clear when read
    return value;
}

void Charger::stop() {
    pointer_pending_ = false;
}

// Registers.

void Charger::reset_registers() {
    for(const Default& d : kDefaults) registers_[d.address] = d.value;
    for(uint8_t flag = 0x22; flag <= 0x27; flag++) registers_[flag] = 0;
    pending_switch_ = false;
    if(switch_event_) sim::cancel(switch_event_);
    switch_event_ = 0;
    restart_watchdog();
    adc_changed();
}

bool Charger::writable(uint8_t address) const {
    return address < sizeof(registers_) && is_writable(address);
}

void Charger::register_written(uint8_t address, uint8_t value) {
    writes_.push_back({sim::now(), address, value});
    if(!writable(address)) return;
    switch(address) {
    case 0x09:
        // The reset bit wins over the rest of the byte: the register gets its default, not the
        // written value.
        if(value & 0x40) {
            reset_registers();
            break;
        }
        registers_[address] = value;
        break;
    case 0x10: {
        uint8_t before = registers_[address];
        registers_[address] = value & ~0x08;  // WD_RST reads back 0
        // Either a kick or a changed period restarts the timer. Writing 0x8D stores 0x85 and
        // starts a new 40 s; writing 0x85 again without the kick bit leaves the running timer
        // untouched.
        if((value & 0x08) || ((before ^ value) & 0x07)) {
            wd_expired_ = false;
            restart_watchdog();
        }
        break;
    }
    case 0x11:
        registers_[address] = value;
        power_switch_changed();
        break;
    case 0x2E:
        registers_[address] = value;
        adc_changed();
        break;
    default: registers_[address] = value;
    }
    update_charging(0);
    update_status();
}

void Charger::restart_watchdog() {
    if(watchdog_event_) sim::cancel(watchdog_event_);
    watchdog_event_ = 0;
    sim::Time period = kWatchdog[registers_[0x10] & 7];
    if(period) watchdog_event_ = sim::schedule_in(period, [this] { watchdog_expired(); });
}

// The expired mark is set after the reset and stays until a kick or period change through register
// 0x10. The reset has already rearmed the watchdog, so without a kick it expires again after the
// default period.
void Charger::watchdog_expired() {
    watchdog_event_ = 0;
    reset_registers();
    update_charging(0);
    wd_expired_ = true;
    update_status();
}

// The converter and the battery.

bool Charger::ts_blocks_charge() const {
    if(registers_[0x18] & 0x01) return false;  // TS_IGNORE
    return ts_percent_ >= kTsCold || ts_percent_ <= kTsHot;
}

bool Charger::charge_allowed() const {
    bool en_chg = registers_[0x0F] & 0x20;
    bool hiz = registers_[0x0F] & 0x04;
    bool faulted = registers_[0x20] || registers_[0x21];
    return battery_.present && vbus_present_ && en_chg && !hiz && !faulted && !ts_blocks_charge();
}

// Picks the charge phase and wanted current, fits them to the input power, then moves charge for
// the given hours. Callers pass 0 to recompute the currents without moving any charge.
void Charger::update_charging(double hours) {
    double vreg = (reg16(0x01) & 0x7FF) * 10.0;
    double ichg = (reg16(0x03) & 0x1FF) * 10.0;
    double iterm = (registers_[0x09] & 0x1F) * 40.0;
    double iprechg = (registers_[0x08] & 0x3F) * 40.0;
    bool en_term = registers_[0x0F] & 0x02;
    bool input_blocked = (registers_[0x0F] & 0x04) || (registers_[0x20] & 0x43);  // HIZ, VBUS/VAC OVP

    double ocv = battery_.open_circuit_mv();
    double target = 0;
    phase_ = ChargePhase::Not;
    if(charge_allowed()) {
        // Gives hysteresis: with a 4200 mV limit, charging that ended near 4180 mV resumes only
        // below 4000 mV.
        if(terminated_ && ocv < vreg - kRechargeBelowMv) terminated_ = false;
        if(terminated_) {
            phase_ = ChargePhase::Termination;
        } else if(ocv < kTrickleBelowMv) {
            phase_ = ChargePhase::Trickle;
            target = kTrickleMa;
        } else if(ocv < kPrechargeFraction * vreg) {
            phase_ = ChargePhase::Pre;
            target = iprechg;
        } else if(ocv + ichg * battery_.resistance_ohm < vreg) {
            phase_ = ChargePhase::Fast;
            target = ichg;
        } else {
            target = std::max(0.0, (vreg - ocv) / battery_.resistance_ohm);
            phase_ = ChargePhase::Taper;
            if(target <= iterm && en_term) {
                terminated_ = true;
                phase_ = ChargePhase::Termination;
                target = 0;
            }
        }
    } else if(!vbus_present_) {
        terminated_ = false;
    }

    // What the input can give: the lower of the programmed limit and the source.
    double limit_ma = 0;
    bool by_iindpm = false;
    if(vbus_present_ && !input_blocked) {
        limit_ma = source_max_ma_;
        double iindpm = input_current_limit_ma();
        if((registers_[0x14] & 0x04) && iindpm <= limit_ma) {
            limit_ma = iindpm;
            by_iindpm = true;
        }
    }
    // Keeps the divisions by battery voltage below away from zero.
    double vbat = std::max(ocv, 1.0);
    double vsys = std::max(ocv, kSysMinMv);
    double available_mw = limit_ma * vbus_mv_ * kEfficiency / 1000.0;
    double system_mw = load_ma_ * vsys / 1000.0;
    double wanted_mw = system_mw + target * vbat / 1000.0;
    iindpm_ = vindpm_ = false;
    if(available_mw >= wanted_mw) {
        battery_ma_ = target;
        input_ma_ = vbus_mv_ ? wanted_mw / kEfficiency * 1000.0 / vbus_mv_ : 0;
    } else {
        // The system load is served first and the battery gets the rest, or makes up the shortfall
        // when this is negative. With 5000 mV, 500 mA and no load, 2250 mW are available; at 3800
        // mV the battery receives about 592 mA instead of the wanted 1000.
        battery_ma_ = (available_mw - system_mw) * 1000.0 / vbat;
        if(battery_ma_ > 0 && !charge_allowed()) battery_ma_ = 0;
        input_ma_ = limit_ma;
        // Shows which limit held the input back: the programmed current if it was no higher than
        // the source's, otherwise the source itself.
        if(limit_ma > 0) (by_iindpm ? iindpm_ : vindpm_) = true;
    }
    if(!battery_.present) battery_ma_ = 0;
    if(input_ma_ > peak_input_ma_) peak_input_ma_ = input_ma_;
    if(vbus_present_ && (registers_[0x14] & 0x04) && input_ma_ > input_current_limit_ma() + 0.5) limit_broken_ = true;
    battery_.flow(battery_ma_, hours);
}

void Charger::update_status() {
    uint8_t status[5] = {};
    bool ovp = registers_[0x20] & 0x41;
    if(vbus_present_) {
        status[0] |= 0x01 | 0x02;
        if(vbus_mv_ >= kPowerGoodMinMv && vbus_mv_ <= kPowerGoodMaxMv && !ovp) status[0] |= 0x08;
        if(vindpm_) status[0] |= 0x40;
        if(iindpm_) status[0] |= 0x80;
        status[1] |= 0x01 | uint8_t((vbus_stat_ & 0x0F) << 1);
    }
    if(wd_expired_) status[0] |= 0x20;
    status[1] |= uint8_t(uint8_t(phase_) << 5);
    if(battery_.present) status[2] |= 0x01;
    if(adc_done_) status[3] |= 0x20;
    if(battery_.terminal_mv(battery_ma_) < kSysMinMv) status[3] |= 0x10;  // VSYSMIN regulation
    if(!(registers_[0x18] & 0x01)) {
        if(ts_percent_ <= kTsHot) status[4] |= 0x01;
        else if(ts_percent_ <= kTsWarm) status[4] |= 0x02;
        if(ts_percent_ >= kTsCold) status[4] |= 0x08;
        else if(ts_percent_ >= kTsCool) status[4] |= 0x04;
    }

    uint32_t raised = 0;
    for(const FlagOf& f : kFlagOf) {
        // Compares with the status published last time, so a bit raises its flag both when it
        // appears and when it goes. The old bytes must therefore be overwritten only after this
        // loop.
        if((status[f.status_byte] ^ registers_[0x1B + f.status_byte]) & f.status_mask) raised |= 1u << f.flag_bit;
    }
    for(int i = 0; i < 5; i++) registers_[0x1B + i] = status[i];
    if(raised) raise_flags(raised);
}

void Charger::raise_flags(uint32_t flags) {
    uint32_t masks = 0;
    for(int i = 0; i < 4; i++) {
        registers_[0x22 + i] |= uint8_t(flags >> (8 * i));
        masks |= uint32_t(registers_[0x28 + i]) << (8 * i);
    }
    // Masked flags are still latched for firmware to read, but only a newly raised unmasked one
    // pulses the line.
    if(flags & ~masks) pulse_interrupt();
}

void Charger::pulse_interrupt() {
    pulses_++;
    stm32u5::gpio_drive(kIntPort, kIntPin, false);
    // A second interrupt during a pulse extends the low time instead of adding a falling edge,
    // although pulses_ counts both.
    if(pulse_event_) sim::cancel(pulse_event_);
    pulse_event_ = sim::schedule_in(kIntPulse, [this] {
        pulse_event_ = 0;
        stm32u5::gpio_drive(kIntPort, kIntPin, true);
    });
}

void Charger::step() {
    step_event_ = sim::schedule_in(kStep, [this] { step(); });
    // Converts the 100 ms step to hours, about 0.0000278, so 1000 mA moves roughly 0.028 mAh per
    // step.
    update_charging(double(kStep) / double(3600 * sim::kSecond));
    update_status();
}

// The measurement converter.

void Charger::adc_changed() {
    if(adc_event_) sim::cancel(adc_event_);
    adc_event_ = 0;
    uint8_t control = registers_[0x2E];
    if(!(control & 0x80)) return;
    adc_done_ = false;
    // Seven disable bits in 0x2F and four in 0x30 cover the eleven channels. With all enabled and
    // sample setting 3, a pass takes 11 * 3 ms = 33 ms. Counting at least one channel keeps
    // continuous mode from rescheduling itself with no delay.
    unsigned channels = 11 - __builtin_popcount(registers_[0x2F] & 0xFE) - __builtin_popcount(registers_[0x30] & 0xF0);
    sim::Time pass = kAdcChannel[(control >> 4) & 3] * std::max(channels, 1u);
    adc_event_ = sim::schedule_in(pass, [this] { adc_pass_done(); });
}

void Charger::adc_pass_done() {
    adc_event_ = 0;
    uint8_t disabled = registers_[0x2F], disabled_more = registers_[0x30];
    double vbat = battery_.terminal_mv(battery_ma_);
    // Discharge current is sensed only with EN_IBAT.
    double ibat = (battery_ma_ < 0 && !(registers_[0x14] & 0x20)) ? 0 : battery_ma_;
    // Disabled channels keep their previous result. The disable bits are read when the pass ends,
    // so a change during the pass affects what is stored but not how long it takes.
    if(!(disabled & 0x80)) store16(registers_, 0x31, int32_t(std::lround(input_ma_)));
    if(!(disabled & 0x40)) store16(registers_, 0x33, int32_t(std::lround(ibat)));
    if(!(disabled & 0x20)) store16(registers_, 0x35, vbus_present_ ? int32_t(vbus_mv_) : 0);
    if(!(disabled_more & 0x10)) store16(registers_, 0x37, vbus_present_ ? int32_t(vbus_mv_) : 0);
    if(!(disabled_more & 0x20)) store16(registers_, 0x39, 0);
    if(!(disabled & 0x10)) store16(registers_, 0x3B, battery_.present ? int32_t(std::lround(vbat)) : 0);
    if(!(disabled & 0x08)) store16(registers_, 0x3D, int32_t(std::lround(std::max(vbat, kSysMinMv))));
    if(!(disabled & 0x04)) store16(registers_, 0x3F, int32_t(std::lround(ts_percent_ / kTsPercentPerLsb)));
    if(!(disabled & 0x02)) store16(registers_, 0x41, int32_t(std::lround(die_celsius_ * 2)));
    if(registers_[0x2E] & 0x40) {
        registers_[0x2E] &= ~0x80;  // one-shot: done
        adc_done_ = true;
        update_status();
    } else {
        adc_changed();
    }
}

// The power path switch.

void Charger::power_switch_changed() {
    if(switch_event_) sim::cancel(switch_event_);
    switch_event_ = 0;
    // Bits 1 and 2 select the mode and bit 0 skips the long delay. Writing 0x45 gives mode 2, ship
    // mode, after 50 microseconds; 0x44 gives the same after 10 seconds. Each write cancels the
    // earlier request, so writing mode 0 withdraws it.
    uint8_t mode = (registers_[0x11] >> 1) & 3;
    pending_switch_ = mode != 0;
    if(!pending_switch_) return;
    // Shutdown and ship mode wait for the adapter to go.
    if(mode != 3 && vbus_present_) return;
    sim::Time delay = (registers_[0x11] & 0x01) ? kSwitchLatency : kShipDelay;
    switch_event_ = sim::schedule_in(delay, [this] { power_switch_apply(); });
}

void Charger::power_switch_apply() {
    switch_event_ = 0;
    uint8_t mode = (registers_[0x11] >> 1) & 3;
    if(mode == 3) {
        // Recorded before the simulation is stopped, so the reason is already in place when it
        // halts.
        power_action_ = PowerAction::SystemReset;
        sim::stop(sim::Stop::Reset);
    }
    power_action_ = mode == 1 ? PowerAction::Shutdown : PowerAction::ShipMode;
    sim::stop(sim::Stop::Idle);
}

}  // namespace bq25798
