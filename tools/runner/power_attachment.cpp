/*
 * Turns the two power options into simulated hardware and reports on it afterwards.
 * power_options_take checks and stores the names before the run, power_attach builds the charger
 * and the optional source from them, and power_report reads the same two models once the run is
 * over. power_attach looks the names up again and relies on power_options_take having accepted
 * them.
 */
#include "tools/runner/power_attachment.h"

#include <cstdio>
#include <cstring>

#include "platform/devices/bq25798/bq25798_model.h"
#include "platform/devices/pd_source/pd_source.h"

namespace {

struct BatteryState {
    const char* name;
    bool present;
    uint32_t open_circuit_mv;
};

constexpr BatteryState kBatteryStates[] = {
    {"full", true, 4150}, {"half", true, 3800}, {"low", true, 3250}, {"critical", true, 3050}, {"absent", false, 0},
};

// At file level because the on_vbus callback captures nothing and power_report needs both after
// the run. Null until power_attach; the source stays null without --source.
bq25798::Charger* charger;
pd_source::Source* source;

const BatteryState* battery_named(const std::string& name) {
    for(const BatteryState& state : kBatteryStates) {
        if(name == state.name) return &state;
    }
    return nullptr;
}

}  // namespace

std::string power_options_usage() {
    std::string text = "  --source SCRIPT  a USB-C power source:";
    for(const std::string& name : pd_source::script_names()) text += " \"" + name + "\"";
    text += "\n  --battery STATE  the battery: full, half, low, critical or absent (default half)\n";
    return text;
}

// True means the option was one of these, even when its value is bad, so the caller must also look
// at `error`, which a good value leaves untouched.
bool power_options_take(PowerOptions& options, const std::string& option, const char* value, std::string& error) {
    if(option == "--source") {
        pd_source::Script script;
        if(!pd_source::script_named(value, &script)) error = std::string("no power source script \"") + value + "\"";
        options.source = value;
        return true;
    }
    if(option == "--battery") {
        if(!battery_named(value)) error = std::string("no battery state \"") + value + "\"";
        options.battery = value;
        return true;
    }
    return false;
}

void power_attach(const PowerOptions& options) {
    charger = new bq25798::Charger();
    const BatteryState* battery = battery_named(options.battery.empty() ? "half" : options.battery);
    charger->set_battery_present(battery->present);
    if(battery->present) charger->set_battery_voltage(battery->open_circuit_mv);
    if(options.source.empty()) return;
    pd_source::Script script;
    pd_source::script_named(options.source, &script);
    source = new pd_source::Source(script);
    // Set before attach(), so a voltage reported while attaching already reaches the charger. 0 mV
    // counts as unplugged.
    source->on_vbus = [](uint32_t millivolts, uint32_t milliamps) {
        if(millivolts == 0) {
            charger->unplug();
        } else if(charger->reg(0x1B) & 0x01) {
            charger->set_vbus(millivolts, milliamps);
        } else {
            charger->plug(millivolts, milliamps);
        }
    };
    source->attach();
}

void power_report(const PowerOptions& options) {
    if(!options.wanted()) return;
    if(charger && charger->power_action() != bq25798::PowerAction::None) {
        fprintf(stderr, "runner: %s\n", bq25798::power_action_name(charger->power_action()));
    }
    if(!source) return;
    fprintf(stderr, "runner: USB Power Delivery trace (%s):\n%s", options.source.c_str(), source->trace_text().c_str());
    for(const std::string& violation : source->violations()) {
        fprintf(stderr, "runner: protocol violation: %s\n", violation.c_str());
    }
}
