#pragma once

// Stands in for the power service, which this build does not have yet: publishes the record
// "power" and answers power_is_battery_ready(), the one call the front display makes.

namespace power_stand_in {

// Inside the device, on a firmware thread.
void publish(bool battery_ready);

}  // namespace power_stand_in
