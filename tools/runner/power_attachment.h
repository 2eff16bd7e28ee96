#pragma once

// The runner's power options: a charger with a battery on the board and a power source on the
// USB-C port. The charger with a battery is always on the board, as on the device; without
// --battery the battery is half full.
//
//   --source SCRIPT   a power source by name (see --help), attached at power-on
//   --battery STATE   full, half, low, critical or absent (default: half)

#include <string>

struct PowerOptions {
    std::string source;   // empty: nothing on the USB-C port
    std::string battery;  // empty: no charger options given
    bool wanted() const { return !source.empty() || !battery.empty(); }
};

// The options' lines for a usage text.
std::string power_options_usage();
// Takes `option` with `value` if it is one of these options; an error text for a bad value.
bool power_options_take(PowerOptions& options, const std::string& option, const char* value, std::string& error);
// Inside the device before start-up: the charger with its battery and the source, if any.
void power_attach(const PowerOptions& options);
// After the run, on standard error: the Power Delivery trace with its violations, and the
// charger's power-path action if it ended the run.
void power_report(const PowerOptions& options);
