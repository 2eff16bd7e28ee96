#pragma once

// A device with the storage service over a card, the power service over the charger model and
// both display services, with their outside devices (the LED matrix and the panel) attached. The body runs on
// a thread named "Test" once both displays have published their records; the run ends when the
// body returns (the matrix scan would keep the device busy for ever).

#include <functional>
#include <string>

#include "applications/services/back_display/back_display.h"
#include "applications/services/front_display/front_display.h"
#include "platform/devices/led_matrix/led_matrix.h"
#include "platform/devices/ssd1320/ssd1320_panel.h"
#include "platform/sim/twin.h"

namespace display_device {

struct Options {
    std::string card_image;  // empty: no card
    bool battery_ready = true;  // the charger sees a battery
    sim::Time deadline = 120 * sim::kSecond;
};

struct Device {
    led_matrix::LedMatrix* matrix = nullptr;
    ssd1320::Panel* panel = nullptr;
    FrontDisplaySrv* front = nullptr;
    BackDisplaySrv* back = nullptr;
};

twin::Result run(const std::function<void(Device&)>& body, const Options& options = {});

// The picture a frame (blue, green, red bytes) should give on the matrix at `brightness` percent,
// worked out from the gamma curve and the drivers' configured currents.
led_matrix::Picture expected_picture(const uint8_t* frame, unsigned brightness);

}  // namespace display_device
