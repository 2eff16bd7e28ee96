/*
 * Publishes a one-flag power state and reads it back through the caller's pointer.
 */
#include "tests/unit/displays/power_stand_in.h"

#include "lib/mavo/core/record.h"

struct Power {
    bool battery_ready;
};

extern "C" bool power_is_battery_ready(Power* power) {
    return power->battery_ready;
}

namespace power_stand_in {

namespace {
// Static storage keeps the address handed to the record valid after publish() returns.
Power power;
}

void publish(bool battery_ready) {
    power.battery_ready = battery_ready;
    mavo_record_create("power", &power);
}

}  // namespace power_stand_in
