#pragma once

// The BQ25798 buck-boost charger on I2C1 at 0x6B with its interrupt line on PC0, a battery and an
// input (VBUS) that tests script.
//
// Enforced, as the part does:
// - the register file the driver uses, with reset values; status, fault, flag, ADC and part
//   registers are read-only; the register pointer runs on across bytes in both directions;
// - flags (0x22 to 0x25) are set on every change of their status bit and clear when read; an
//   unmasked flag pulls INT low for 256 us;
// - REG_RST returns every writable register to its reset value and reads back 0;
// - the watchdog (40 s after reset): unless WD_RST is written or WATCHDOG is 0, expiry returns
//   the registers to reset values and sets WD_STAT;
// - the ADC converts every enabled channel in turn (24, 12, 6 or 3 ms each by ADC_SAMPLE); its
//   registers hold the values of the last finished pass (0 before the first); a one-shot pass
//   clears ADC_EN and sets ADC_DONE;
// - charging: trickle below 2.2 V, pre-charge below 71.4 % of VREG, fast charge at ICHG up to
//   VREG, taper at VREG until the current falls below ITERM, then termination (EN_TERM) and
//   recharge 200 mV below VREG; no charge without VBUS, with EN_CHG or EN_HIZ, with a fault, a
//   cold or hot thermistor or no battery;
// - the input never draws more than IINDPM (EN_IINDPM) nor what the source can give; the charge
//   current shrinks instead and IINDPM_STAT or VINDPM_STAT shows which limit holds;
// - SDRV_CTRL: shutdown and ship mode take effect once VBUS is absent (10 s later unless
//   SDRV_DLY) and cut the device's power; a system power reset restarts the device. Either ends
//   the run, with the reason kept in power_action().
// Left out: OTG, backup mode, ICO, D+/D- detection (VBUS_STAT comes from the script), JEITA
// current and voltage scaling, the safety timers, the second input and the fault flags 0x26/0x27.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices/bq25798/battery.h"
#include "platform/sim/core.h"
#include "platform/stm32u5/i2c_model.h"

namespace bq25798 {

constexpr uint8_t kAddress7 = 0x6B;

enum class ChargePhase : uint8_t { Not = 0, Trickle = 1, Pre = 2, Fast = 3, Taper = 4, TopOff = 6, Termination = 7 };

enum class PowerAction { None, Shutdown, ShipMode, SystemReset };
const char* power_action_name(PowerAction action);

struct RegisterWrite {
    sim::Time when;
    uint8_t address;
    uint8_t value;
};

class Charger : public stm32u5::I2cDevice {
public:
    // Attaches to I2C1 and drives PC0 high (the board's pull-up).
    Charger();
    ~Charger() override;

    // The battery.
    void set_battery_present(bool present);
    void set_battery_voltage(uint32_t open_circuit_mv);
    void set_battery_capacity(uint32_t mah) { battery_.capacity_mah = mah; }
    void set_system_load(uint32_t ma) { load_ma_ = ma; }
    // The input: a source of `source_max_ma` at `vbus_mv`, or none.
    void plug(uint32_t vbus_mv, uint32_t source_max_ma, uint8_t vbus_stat = 5);
    void unplug();
    void set_vbus(uint32_t vbus_mv, uint32_t source_max_ma);
    // Thermistor voltage in percent of REGN (cold above 71.1, cool above 68.4, warm below 44.8,
    // hot below 37.7) and die temperature.
    void set_thermistor(double percent);
    void set_die_temperature(double celsius) { die_celsius_ = celsius; }
    // Fault registers 0x20 (low byte) and 0x21.
    void set_faults(uint16_t faults);
    // The bus: no acknowledge at all, a bus held busy, or 0xFF read everywhere.
    void set_nack(bool nack) { nack_ = nack; }
    void set_bus_timeout(bool stuck);
    void set_all_ff(bool all_ff) { all_ff_ = all_ff; }
    void set_part_information(uint8_t value) { registers_[0x48] = value; }

    // What a test inspects.
    uint8_t reg(uint8_t address) const { return registers_[address]; }
    uint16_t reg16(uint8_t address) const { return uint16_t(registers_[address] << 8 | registers_[address + 1]); }
    uint32_t input_current_limit_ma() const;
    ChargePhase phase() const { return phase_; }
    double battery_mv() const { return battery_.terminal_mv(battery_ma_); }
    double battery_ma() const { return battery_ma_; }
    double input_ma() const { return input_ma_; }
    // Highest input current drawn and whether it ever exceeded the limit set at that moment.
    double peak_input_ma() const { return peak_input_ma_; }
    bool input_limit_broken() const { return limit_broken_; }
    unsigned interrupt_pulses() const { return pulses_; }
    PowerAction power_action() const { return power_action_; }
    const std::vector<RegisterWrite>& writes() const { return writes_; }
    // Writes of one register, in order.
    std::vector<uint8_t> writes_of(uint8_t address) const;

    // I2cDevice.
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

private:
    void reset_registers();
    bool writable(uint8_t address) const;
    void register_written(uint8_t address, uint8_t value);
    void step();
    void update_charging(double hours);
    void update_status();
    void raise_flags(uint32_t flags);
    void pulse_interrupt();
    void restart_watchdog();
    void watchdog_expired();
    void adc_changed();
    void adc_pass_done();
    void power_switch_changed();
    void power_switch_apply();
    bool charge_allowed() const;
    bool ts_blocks_charge() const;

    uint8_t registers_[0x50] = {};
    Battery battery_;
    uint32_t load_ma_ = 0;
    bool vbus_present_ = false;
    uint32_t vbus_mv_ = 0;
    uint32_t source_max_ma_ = 0;
    uint8_t vbus_stat_ = 0;
    double ts_percent_ = 56;
    double die_celsius_ = 30;
    bool nack_ = false, all_ff_ = false;

    ChargePhase phase_ = ChargePhase::Not;
    bool terminated_ = false;
    double battery_ma_ = 0, input_ma_ = 0, peak_input_ma_ = 0;
    bool limit_broken_ = false;
    bool iindpm_ = false, vindpm_ = false;

    // The transfer in progress.
    uint8_t pointer_ = 0;
    bool pointer_pending_ = false;

    sim::EventId step_event_ = 0, watchdog_event_ = 0, adc_event_ = 0, pulse_event_ = 0, switch_event_ = 0;
    bool pending_switch_ = false;
    bool wd_expired_ = false, adc_done_ = false;
    unsigned pulses_ = 0;
    PowerAction power_action_ = PowerAction::None;
    std::vector<RegisterWrite> writes_;
};

}  // namespace bq25798
