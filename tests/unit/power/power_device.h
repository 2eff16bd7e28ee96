#pragma once

// A device with the charger model on its I2C bus and the power service running; a body runs on a
// client thread once the record "power" exists. The charger is scripted before boot and from the
// body (both run in the device's process).

#include <functional>
#include <string>
#include <vector>

#include "applications/services/power/power_service/power.h"
#include "platform/devices/bq25798/bq25798_model.h"
#include "platform/devices/pd_source/pd_source.h"
#include "platform/sim/twin.h"

namespace power_device {

bq25798::Charger& charger();

struct Setup {
    std::function<void(bq25798::Charger&)> charger;  // before boot
    sim::Time deadline = 60 * sim::kSecond;
    // A power source on the USB-C port, attached at `attach_at`, driving the charger's VBUS.
    bool with_source = false;
    pd_source::Script source;
    sim::Time attach_at = 0;
};

pd_source::Source& source();
// Wires a source's VBUS to the charger's input.
void wire_vbus(pd_source::Source& source, bq25798::Charger& charger);

// Boots, starts the power service, runs body(power) on a thread "Test".
twin::Result run(const Setup& setup, const std::function<void(Power*)>& body);

// Power events seen by the body's subscription, in order.
std::vector<PowerEventType>& events();
void subscribe(Power* power);

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

}  // namespace power_device
