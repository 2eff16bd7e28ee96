// The power service on the twin with the charger model: start-up, the battery state machine and
// its events, the charger's interrupt, the passive USB current, reboots and failing charger.

#include <gtest/gtest.h>

#include "applications/services/power/power_service/power_i.h"
#include "lib/mavo/core/kernel.h"
#include "tests/unit/power/power_device.h"

namespace {

using power_device::contains;
using power_device::count;

TEST(PowerCharge, PercentFromTheTables) {
    // The same 25 percent appears at three voltages: 3560 mV while charging, 3394 mV at a 300 mA
    // load and 3282 mV at 2500 mA. Charging lifts the cell voltage and load pulls it down, so
    // voltage alone does not give the percentage. The first rows pin the ends at 100 and 0, and
    // the last one passes a negative current while not charging.
    struct Case {
        float millivolts;
        int32_t milliamps;
        bool charging;
        uint8_t percent;
    } cases[] = {
        {4300, 300, true, 100}, {2600, 0, false, 0},   {3000, 300, true, 0},
        {3560, 300, true, 25},  {3394, 300, false, 25}, {3282, 2500, false, 25},
        {3700, -300, false, 49},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(power_charge_percent(c.millivolts, c.milliamps, c.charging), c.percent)
            << c.millivolts << " mV " << c.milliamps << " mA";
    }
}

TEST(PowerCharge, BatteryStateHysteresis) {
    // The next state depends on the current one as well as on the voltage. At 3300 mV a Normal
    // battery stays Normal and a Critical one stays Critical, which keeps a voltage hovering near
    // a threshold from flipping the state. Big steps may skip Low: 3099 takes Normal straight to
    // Critical, and 3501 takes Critical straight to Normal. Charging gives Normal even at 2000 mV.
    struct Case {
        PowerBatteryState from;
        float millivolts;
        bool charging;
        PowerBatteryState to;
    } cases[] = {
        {PowerBatteryStateCritical, 2000, true, PowerBatteryStateNormal},
        {PowerBatteryStateNormal, 3250, false, PowerBatteryStateLow},
        {PowerBatteryStateNormal, 3099, false, PowerBatteryStateCritical},
        {PowerBatteryStateNormal, 3300, false, PowerBatteryStateNormal},
        {PowerBatteryStateLow, 3400, false, PowerBatteryStateLow},
        {PowerBatteryStateLow, 3501, false, PowerBatteryStateNormal},
        {PowerBatteryStateLow, 3050, false, PowerBatteryStateCritical},
        {PowerBatteryStateCritical, 3300, false, PowerBatteryStateCritical},
        {PowerBatteryStateCritical, 3301, false, PowerBatteryStateLow},
        {PowerBatteryStateCritical, 3501, false, PowerBatteryStateNormal},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(power_battery_state_next(c.from, c.millivolts, c.charging), c.to) << c.from << " at " << c.millivolts;
    }
    // A value outside the enum must still give a printable name, since the state names go into the
    // log.
    EXPECT_STREQ(power_battery_state_name((PowerBatteryState)7), "Unknown");
}

TEST(PowerService, StartsTheChargerAndAnswersWhetherTheBatteryIsReady) {
    // Boots the device twice. The register checks are the same in both runs, so the charger has to
    // be set up even when no battery is present.
    for(bool present : {true, false}) {
        power_device::Setup setup;
        setup.charger = [present](bq25798::Charger& c) { c.set_battery_present(present); };
        auto r = power_device::run(setup, [present](Power* power) {
            EXPECT_EQ(power_is_battery_ready(power), present);
            EXPECT_FALSE(power_is_usb_connected(power));
            // The register counts in steps of 10 mA, so 150 stands for 1500 mA.
            EXPECT_EQ(power_device::charger().reg16(0x03), 150) << "charge current 1500 mA";
            EXPECT_EQ(power_device::charger().reg16(0x01), 420);
            EXPECT_EQ(power_device::charger().reg16(0x06), 50);
        });
        EXPECT_FALSE(r.halted()) << r.crash_message;
        EXPECT_TRUE(contains(r.log, "Configuring interrupt source"));
        EXPECT_TRUE(contains(r.log, "ret: 1 pn: 3 rev: 1"));
        EXPECT_TRUE(contains(r.log, "Charger is ready"));
        EXPECT_TRUE(contains(r.log, present ? "Battery is present" : "Battery is not present")) << r.log;
        EXPECT_TRUE(contains(r.log, "Running event loop"));
    }
}

TEST(PowerService, BatteryStateEventsAtTheThresholds) {
    power_device::Setup setup;
    // The three waits of 60 s add up to more than the default deadline of 60 s, so it has to be
    // raised.
    setup.deadline = 600 * sim::kSecond;
    setup.charger = [](bq25798::Charger& c) { c.set_battery_voltage(3800); };
    auto r = power_device::run(setup, [](Power* power) {
        power_device::subscribe(power);
        mavo_delay_ms(3000);
        auto& events = power_device::events();
        // Drops what the start-up published, so the list begins with the first change made below.
        events.clear();
        power_device::charger().set_battery_voltage(3250);
        // The service works on a filtered voltage, so a step in the model reaches the state
        // machine gradually. The long wait lets the filter settle before the next step.
        mavo_delay_ms(60000);
        power_device::charger().set_battery_voltage(3000);
        mavo_delay_ms(60000);
        power_device::charger().set_battery_voltage(3600);
        mavo_delay_ms(60000);
        std::vector<PowerEventType> states;
        for(PowerEventType e : events) {
            // The battery state events come first in the enum and end with this one. Comparing
            // against it leaves out other events, whose number depends on timing.
            if(e <= PowerEventBatteryCriticalStop) states.push_back(e);
        }
        // A transition publishes the stop of the old state and then the start of the new one, so
        // four transitions give eight events. The jump from 3000 to 3600 mV yields two of them:
        // the filtered value passes 3300 and enters Low, then passes 3500 and enters Normal.
        EXPECT_EQ(states, (std::vector<PowerEventType>{PowerEventBatteryNormalStop, PowerEventBatteryLowStart,
                                                       PowerEventBatteryLowStop, PowerEventBatteryCriticalStart,
                                                       PowerEventBatteryCriticalStop, PowerEventBatteryLowStart,
                                                       PowerEventBatteryLowStop, PowerEventBatteryNormalStart}))
            << "the filtered voltage rises through the Low band on its way up";
        PowerInfo info;
        power_get_info(power, &info);
        // After 60 s the filter must have closed in on the real voltage to within 5 mV.
        EXPECT_NEAR(info.voltage_battery, 3600, 5);
        EXPECT_FALSE(info.is_charging);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "Battery state transition: Normal -> Low"));
    EXPECT_TRUE(contains(r.log, "Battery state transition: Low -> Critical"));
    EXPECT_TRUE(contains(r.log, "Battery state transition: Critical -> Low"));
    EXPECT_TRUE(contains(r.log, "Battery state transition: Low -> Normal"));
}

TEST(PowerService, ChargingStartsThePdSinkAndVbusRemovalIsPublished) {
    power_device::Setup setup;
    setup.charger = [](bq25798::Charger& c) { c.set_battery_voltage(3700); };
    auto r = power_device::run(setup, [](Power* power) {
        power_device::subscribe(power);
        // Plugs the charger model directly, with no power source attached. The service sees VBUS
        // and starts the PD sink, which finds nobody to talk to.
        power_device::charger().plug(5000, 3000);
        mavo_delay_ms(3000);
        EXPECT_TRUE(power_is_usb_connected(power));
        PowerInfo info;
        power_get_info(power, &info);
        EXPECT_TRUE(info.is_charging);
        EXPECT_GT(info.current_battery, 0);
        // No cable on CC: the passive default current becomes the input limit.
        PowerPdInfo pd;
        power_get_pd_info(power, &pd);
        EXPECT_EQ(pd.voltage_set, 5000u);
        EXPECT_EQ(pd.passive_mode_current, 500u);
        // The passive current has to reach the charger itself and not just the reported info.
        EXPECT_EQ(power_device::charger().input_current_limit_ma(), 500u);
        EXPECT_FALSE(power_device::charger().input_limit_broken());

        // Plugging in may have published the same event type, so the list is emptied first.
        // Otherwise the search below could be satisfied by the wrong event.
        power_device::events().clear();
        power_device::charger().unplug();
        // The removal has to be noticed within 10 ms, much sooner than the waits of seconds used
        // elsewhere in these tests.
        mavo_delay_ms(10);
        auto& events = power_device::events();
        EXPECT_NE(std::find(events.begin(), events.end(), PowerEventUsbConnectionStateUpdate), events.end());
        EXPECT_FALSE(power_is_usb_connected(power));
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "Initializing USB PD"));
    EXPECT_TRUE(contains(r.log, "USB PD Mode: 5.000V 0.500A"));
    EXPECT_TRUE(contains(r.log, "PD Capabilities: 0 (default 0.500A)"));
    EXPECT_TRUE(contains(r.log, "Charger Interrupt flags: 0000"));
    EXPECT_TRUE(contains(r.log, "\tVbus present"));
}

TEST(PowerService, HardwareRebootEndsTheRunThroughTheCharger) {
    auto r = power_device::run({}, [](Power* power) {
        // The hook is registered before the reboot call, because the run ends inside that call and
        // nothing after it in the body can be counted on.
        twin::at_stop([](sim::Stop) {
            EXPECT_EQ(power_device::charger().power_action(), bq25798::PowerAction::SystemReset);
        });
        power_reboot(power, PowerRebootHardware);
    });
    // Reset instead of Returned shows that the reboot ended the run before run_body() could stop
    // it.
    EXPECT_EQ(r.stop, sim::Stop::Reset);
    // The other reboot mode must end in the same kind of stop; the charger's action is not checked
    // for it.
    auto u5 = power_device::run({}, [](Power* power) { power_reboot(power, PowerRebootNormalU5); });
    EXPECT_EQ(u5.stop, sim::Stop::Reset);
}

TEST(PowerService, ChargerThatDoesNotAnswerNeverHaltsTheDevice) {
    power_device::Setup setup;
    // The charger refuses its address from before boot, so the service meets the failure during
    // its own start-up.
    setup.charger = [](bq25798::Charger& c) { c.set_nack(true); };
    auto r = power_device::run(setup, [](Power* power) {
        EXPECT_FALSE(power_is_battery_ready(power));
        // Keeps the device running well past start-up, so a halt in a later update would show up
        // too.
        mavo_delay_ms(3500);
    });
    EXPECT_TRUE(contains(r.log, "Charger is absent"));
    EXPECT_FALSE(r.halted()) << r.crash_message;

    // Replaces the first script in the same setup, so the second boot gets a charger that
    // acknowledges but returns useless data.
    setup.charger = [](bq25798::Charger& c) { c.set_all_ff(true); };
    // Every read answers 0xFF: the part check fails, the service runs on.
    r = power_device::run(setup, [](Power*) { mavo_delay_ms(3500); });
    EXPECT_TRUE(contains(r.log, "Charger is absent"));
    EXPECT_FALSE(r.halted()) << r.crash_message;
}

TEST(PowerService, ChargerThatStopsAnsweringSkipsUpdatesAndRecovers) {
    auto r = power_device::run({}, [](Power*) {
        // Lets the service start with a working charger first, so the outage hits its updates and
        // not the start-up.
        mavo_delay_ms(1500);
        power_device::charger().set_nack(true);
        mavo_delay_ms(3000);
        power_device::charger().set_nack(false);
        mavo_delay_ms(1500);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    // The message is expected once for the whole 3 s outage. Logging it for each skipped update
    // would flood the log while the charger is away.
    EXPECT_EQ(count(r.log, "Charger read failed, update skipped"), 1u) << r.log;
    // The recovery has its own message, which shows that updates resume without a reboot.
    EXPECT_TRUE(contains(r.log, "Charger answers again")) << r.log;
}

}  // namespace
