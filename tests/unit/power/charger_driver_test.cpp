// The charger driver against the BQ25798 model: register writes as the part sees them, the
// part's rules (read-to-clear flags, reset, interrupt line, ADC timing, input limit, power path).

#include <gtest/gtest.h>

#include "lib/drivers/bq25798/bq25798.h"
#include "platform/devices/bq25798/bq25798_model.h"
#include "platform/stm32u5/gpio_model.h"
#include "tests/unit/board/board_device.h"

namespace {

const MavoHalI2cBusHandle* const i2c = &mavo_hal_i2c_handle_1;
// Set anew at the start of each with_charger run, so tests may use it only inside the body or in a
// stop hook of that run.
bq25798::Charger* charger;

// `body` on a thread with the charger attached, holding the bus.
twin::Result with_charger(std::function<void()> body, std::function<void(bq25798::Charger&)> before = {},
                          sim::Time deadline = 120 * sim::kSecond) {
    // The body reaches the device code through this static, while before is captured by copy.
    static std::function<void()> pending;
    pending = std::move(body);
    twin::Options options;
    // Counted in simulated time. The charge phase test waits an hour and so passes a two-hour
    // deadline of its own.
    options.deadline = deadline;
    return board_device::on_thread(
        [before] {
            charger = new bq25798::Charger();
            // Runs before the bus is taken and before the body, so the model already holds these
            // values at the first transfer.
            if(before) before(*charger);
            mavo_hal_i2c_acquire(i2c);
            pending();
            mavo_hal_i2c_release(i2c);
        },
        true, true, options);
}

// The part number sits in bits 5 to 3 and the revision in bits 2 to 0: 0x19 is binary 011 001,
// part 3 revision 1, while 0x10 gives part 2 and is refused. With a NACK the read itself fails,
// which the log shows as ret 0.
TEST(ChargerDriver, PartCheckTakesPartNumberThree) {
    struct Case {
        uint8_t part_information;
        bool nack;
        bool expected;
        const char* log;
    } cases[] = {
        {0x18, false, true, "ret: 1 pn: 3 rev: 0"},
        {0x19, false, true, "ret: 1 pn: 3 rev: 1"},
        {0x10, false, false, "ret: 1 pn: 2 rev: 0"},
        {0x19, true, false, "ret: 0"},
    };
    for(const Case& c : cases) {
        auto r = with_charger([&c] {
            charger->set_part_information(c.part_information);
            charger->set_nack(c.nack);
            EXPECT_EQ(bq25798_init(i2c), c.expected);
        });
        EXPECT_FALSE(r.halted()) << r.crash_message;
        EXPECT_NE(r.log.find(c.log), std::string::npos) << r.log;
    }
}

TEST(ChargerDriver, LimitsAreWrittenInTheirUnits) {
    auto r = with_charger([] {
        // The limit registers count in steps of 10 mA or 10 mV, so 3300 mA is written as 330. A
        // value between steps is rounded down: 505 mA becomes 50, not 51, and the limit is never
        // set higher than asked.
        EXPECT_TRUE(bq25798_set_input_current_limit(i2c, 3300));
        EXPECT_EQ(charger->reg16(0x06), 330);
        EXPECT_TRUE(bq25798_set_input_current_limit(i2c, 505));
        EXPECT_EQ(charger->reg16(0x06), 50);
        EXPECT_TRUE(bq25798_set_charge_voltage_limit(i2c, 4200));
        EXPECT_EQ(charger->reg16(0x01), 420);
        EXPECT_TRUE(bq25798_set_charge_current_limit(i2c, 1500));
        EXPECT_EQ(charger->reg16(0x03), 150);
        // Most significant byte first on the wire.
        auto writes = charger->writes();
        // Guards the index below, which looks at the last two bytes written.
        ASSERT_GE(writes.size(), 2u);
        // 150 fits in one byte, so the high byte, sent first to the lower address, is 0.
        EXPECT_EQ(writes[writes.size() - 2].address, 0x03);
        EXPECT_EQ(writes[writes.size() - 2].value, 0x00);
        EXPECT_EQ(writes.back().value, 150);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(ChargerDriver, LimitsOutOfRangeCrash) {
    // The unary plus turns each lambda into a plain function pointer, giving the list one common
    // type. Each of the three limits is exceeded by the smallest possible amount, and 4 lies
    // outside the power switch values.
    for(auto call : {+[] { bq25798_set_input_current_limit(i2c, 3301); },
                     +[] { bq25798_set_charge_current_limit(i2c, 5001); },
                     +[] { bq25798_set_charge_voltage_limit(i2c, 4201); },
                     +[] { bq25798_power_switch(i2c, (Bq25798PowerSwitch)4); }}) {
        // A crash ends the simulated device, so each call gets a run of its own.
        auto r = with_charger(call);
        EXPECT_TRUE(r.halted());
    }
}

TEST(ChargerDriver, ResetAndConfigurationLeaveThePartAsIntended) {
    auto r = with_charger([] {
        // 1000 mA differs from the reset value of 3000 mA, so the reset can be seen in the
        // register.
        EXPECT_TRUE(bq25798_set_input_current_limit(i2c, 1000));
        EXPECT_TRUE(bq25798_reset(i2c));
        EXPECT_EQ(charger->reg16(0x06), 300) << "input limit back to its reset value";
        EXPECT_EQ(charger->reg(0x09), 0x05) << "REG_RST reads back 0";
        EXPECT_TRUE(bq25798_set_cfg(i2c));
        EXPECT_EQ(charger->reg(0x10) & 0x07, 0) << "watchdog off";
        EXPECT_EQ(charger->reg(0x28), 0xFE);
        EXPECT_EQ(charger->reg(0x29), 0xFF);
        EXPECT_EQ(charger->reg(0x2A), 0xFF);
        EXPECT_EQ(charger->reg(0x2B), 0xFF);
        EXPECT_EQ(charger->reg(0x2E), 0x80);
        EXPECT_EQ(charger->reg(0x11), 0x00);
        EXPECT_EQ(charger->reg(0x12) & 0x10, 0x10) << "PFM_FWD_DIS";
        // Worked out, 0x16 without bit 1 is 0x14, and setting 0x20 and 0x80 gives 0xB4.
        EXPECT_EQ(charger->reg(0x14), (0x16 & ~0x02) | 0x20 | 0x80);
        EXPECT_EQ(charger->reg(0x17), 0x72);
        EXPECT_EQ(charger->reg(0x18), 0x34);
        // The configuration sets an input limit of 500 mA.
        EXPECT_EQ(charger->reg16(0x06), 50);
        // The watchdog no longer resets the registers.
        mavo_delay_ms(60000);
        // A minute is longer than the 41 s that suffice in the next test for the watchdog to
        // restore the reset values.
        EXPECT_EQ(charger->reg16(0x06), 50);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(ChargerDriver, WatchdogLeftOnReturnsTheRegistersToReset) {
    auto r = with_charger([] {
        EXPECT_TRUE(bq25798_set_input_current_limit(i2c, 1000));
        // The configuration is not applied here, so the watchdog still runs and its 40 s pass
        // without the driver serving it.
        mavo_delay_ms(41000);
        EXPECT_EQ(charger->reg16(0x06), 300);
        Bq25798ChargerStatus status;
        EXPECT_TRUE(bq25798_get_charger_status(i2c, &status));
        EXPECT_TRUE(status.wd);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(ChargerDriver, VbusChangeRaisesTheLineAndFlagsClearWhenRead) {
    auto r = with_charger([] {
        EXPECT_TRUE(bq25798_set_cfg(i2c));
        uint32_t flags = 0;
        // Clears what was flagged so far, as reading clears the flags; what is read after plugging
        // in then comes from the plug alone.
        EXPECT_TRUE(bq25798_get_charger_irq_flags(i2c, &flags));
        unsigned pulses = charger->interrupt_pulses();
        charger->plug(5000, 3000);
        EXPECT_EQ(charger->interrupt_pulses(), pulses + 1);
        EXPECT_FALSE(stm32u5::gpio_level(2, 0)) << "INT low during its pulse";
        // Long enough for the interrupt pulse to end and the line to return high.
        mavo_delay_ms(1);
        EXPECT_TRUE(stm32u5::gpio_level(2, 0));
        EXPECT_TRUE(bq25798_get_charger_irq_flags(i2c, &flags));
        EXPECT_TRUE(flags & Bq25798ChargerFlagVbusPresent);
        EXPECT_TRUE(flags & Bq25798ChargerFlagChargeStatus) << "charging began: masked, but flagged";
        EXPECT_TRUE(bq25798_get_charger_irq_flags(i2c, &flags));
        // Nothing happened since the last read, so that read must have cleared the flags.
        EXPECT_EQ(flags, 0u);
        // A masked source alone does not pulse the line.
        pulses = charger->interrupt_pulses();
        // A reading of 75 percent counts as cold. The status shows it and charging stops, yet the
        // pulse count stays the same.
        charger->set_thermistor(75);
        EXPECT_EQ(charger->interrupt_pulses(), pulses);
        Bq25798ChargerStatus status;
        EXPECT_TRUE(bq25798_get_charger_status(i2c, &status));
        EXPECT_TRUE(status.ts_cold_stat);
        EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatNot) << "no charge when cold";
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(ChargerDriver, AdcValuesAppearAfterTheirConversionTime) {
    auto r = with_charger(
        [] {
            bq25798_set_cfg(i2c);
            Bq25798AdcValues adc = {};
            EXPECT_TRUE(bq25798_adc_enable(i2c, true));
            // Read straight after enabling, before a conversion can finish; the call succeeds and
            // returns zeros.
            EXPECT_TRUE(bq25798_get_adc_values(i2c, &adc));
            EXPECT_EQ(adc.bat_v, 0) << "nothing converted yet";
            // 11 times 24 ms is 264 ms, so 300 ms covers one full round of conversions.
            mavo_delay_ms(300);  // 11 channels of 24 ms
            EXPECT_TRUE(bq25798_get_adc_values(i2c, &adc));
            EXPECT_NEAR(adc.bat_v, 3700, 5);
            EXPECT_EQ(adc.usb_v, 0);
            // With no adapter the battery carries the 200 mA system load, and current out of the
            // battery is negative.
            EXPECT_EQ(adc.bat_i, -200) << "discharge sensed with EN_IBAT";
            EXPECT_NEAR(adc.temp_bat_pct, 56, 0.1);
            EXPECT_FLOAT_EQ(adc.temp_charger, 30);
        },
        [](bq25798::Charger& c) {
            c.set_battery_voltage(3720);
            c.set_system_load(200);
        });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(ChargerDriver, InputNeverExceedsTheLimitTheDriverSets) {
    auto r = with_charger([] {
        bq25798_reset(i2c);
        bq25798_set_cfg(i2c);  // 500 mA
        // The battery is asked to take more than the input can give: 3000 mA at 3.7 V is about 11
        // W, against 2.5 W from 500 mA at 5 V. The input limit therefore has to hold the charge
        // current down.
        bq25798_set_charge_current_limit(i2c, 3000);
        charger->set_battery_voltage(3700);
        charger->plug(5000, 3000);
        mavo_delay_ms(2000);
        EXPECT_EQ(charger->phase(), bq25798::ChargePhase::Fast);
        EXPECT_NEAR(charger->input_ma(), 500, 1);
        EXPECT_LT(charger->battery_ma(), 3000);
        Bq25798ChargerStatus status;
        bq25798_get_charger_status(i2c, &status);
        EXPECT_TRUE(status.iindpm_iotg);
        bq25798_set_input_current_limit(i2c, 3000);
        mavo_delay_ms(1000);
        // At 3000 mA the input can give 15 W, enough for the 11 W of the charge, so now the charge
        // current limit is the one reached.
        EXPECT_NEAR(charger->battery_ma(), 3000, 1);
        EXPECT_LE(charger->input_ma(), 3000);
        // A weak source: the source's limit holds and VINDPM shows it.
        charger->set_vbus(5000, 900);
        mavo_delay_ms(200);
        bq25798_get_charger_status(i2c, &status);
        // The source gives out at 900 mA, below the 3000 mA limit, so regulation shifts from input
        // current to input voltage.
        EXPECT_TRUE(status.vindpm_votg);
        EXPECT_NEAR(charger->input_ma(), 900, 1);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    // Checked in the device's process: the model kept to the limit all along.
}

TEST(ChargerDriver, ChargePhasesFollowTheBattery) {
    auto r = with_charger([] {
        bq25798_set_cfg(i2c);
        bq25798_set_input_current_limit(i2c, 3000);
        bq25798_set_charge_current_limit(i2c, 2000);
        struct Case {
            uint32_t millivolts;
            bq25798::ChargePhase phase;
        } cases[] = {
            {2000, bq25798::ChargePhase::Trickle},
            {2800, bq25798::ChargePhase::Pre},
            {3700, bq25798::ChargePhase::Fast},
            {4150, bq25798::ChargePhase::Taper},
        };
        charger->plug(9000, 3000);
        for(const Case& c : cases) {
            // The phase is checked right after the voltage is set, with no delay, so each case
            // depends on its own voltage and the adapter plugged in above.
            charger->set_battery_voltage(c.millivolts);
            EXPECT_EQ(charger->phase(), c.phase) << c.millivolts;
        }
        // Taper runs into termination within the hour.
        mavo_delay_ms(3600 * 1000);
        EXPECT_EQ(charger->phase(), bq25798::ChargePhase::Termination);
        // Asks the model whether the input limit was exceeded at some point, which the phase
        // checks would not show.
        EXPECT_FALSE(charger->input_limit_broken());
    }, {}, 2 * 3600 * sim::kSecond);
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(ChargerDriver, PowerSwitchEndsTheRun) {
    // Ship mode waits for the adapter to go; the reset acts at once.
    auto r = with_charger([] {
        charger->plug(5000, 1500);
        bq25798_power_switch(i2c, Bq25798PowerOff);
        EXPECT_EQ(charger->reg(0x11), 0x45) << "AUTO_INDET_EN kept, SDRV_DLY and SDRV_CTRL set";
        // Still running after this second shows that ship mode does not cut the power while the
        // adapter is present.
        mavo_delay_ms(1000);
        // Checked from a stop hook, because the code after the unplugging is not reached once the
        // power goes.
        twin::at_stop([](sim::Stop) { EXPECT_EQ(charger->power_action(), bq25798::PowerAction::ShipMode); });
        charger->unplug();
        mavo_delay_ms(1000);
        // Reached only if the power did not go, and then it fails the test.
        ADD_FAILURE() << "still running";
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle);

    r = with_charger([] {
        // The hook has to be in place before the switch, since the reset leaves no time
        // afterwards.
        twin::at_stop([](sim::Stop) { EXPECT_EQ(charger->power_action(), bq25798::PowerAction::SystemReset); });
        bq25798_power_switch(i2c, Bq25798PowerReset);
        mavo_delay_ms(100);
        ADD_FAILURE() << "still running";
    });
    // The two ways of ending are told apart by the stop reason: Idle for ship mode, Reset for the
    // system reset.
    EXPECT_EQ(r.stop, sim::Stop::Reset);
}

TEST(ChargerDriver, BusFaultsAreReturnedAsFalse) {
    auto r = with_charger([] {
        Bq25798ChargerStatus status;
        charger->set_bus_timeout(true);
        uint32_t start = mavo_get_tick();
        EXPECT_FALSE(bq25798_get_charger_status(i2c, &status));
        EXPECT_GE(mavo_get_tick() - start, 50u) << "the transfer's 50 ms timeout";
        // The first fault is removed so that the second is tested alone.
        charger->set_bus_timeout(false);
        charger->set_all_ff(true);
        // Here the transfer succeeds but each register reads 0xFF. Bits 5 to 3 then give 7 instead
        // of 3, so the part check has to refuse it.
        EXPECT_FALSE(bq25798_init(i2c)) << "part number 7";
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

}  // namespace
