#pragma once

// The device runner's install mode: boots the simulated device from its reset vector with a card
// in its slot, the flash as it stands in the twin's memory, the wireless module, both displays'
// devices and the charger attached; the updater service starts the update task. Runs until the
// device restarts, shows a failure, crashes or the power is cut.

#include <functional>
#include <string>

#include "platform/devices/sdcard/sdcard.h"
#include "platform/devices/siwx917/bootloader.h"
#include "platform/devices/siwx917/slots.h"
#include "platform/sim/core.h"
#include "tools/runner/display_faces.h"
#include "tools/runner/power_attachment.h"

namespace CLI {
class App;
}
namespace siwx917 {
class Bootloader;
}

namespace runner {

enum InstallExit {
    InstallExitSuccess = 0,
    InstallExitFailed = 1,
    InstallExitCrash = 2,
    InstallExitUsage = 3,
    InstallExitPowerCut = 4,
    InstallExitNoVerdict = 5,
};

struct InstallRun {
    sdcard::SdCard* card = nullptr;  // in the slot during the run
    sim::Time deadline = 600 * sim::kSecond;
    sim::Time card_fault_at = sim::kForever;
    siwx917::BootloaderFaults module_faults;  // the wireless module's boot loader
    bool show_log = true;  // the log port and the progress reports on standard output
    PowerOptions power;    // a charger, battery and power source; none by default
    DisplayFaces displays;  // pictures of both displays
    // Inside the device before start-up, once the models are attached: for a face that watches
    // or steers the run (it may schedule its own events).
    std::function<void()> on_power_on;
};

struct InstallOutcome {
    InstallExit exit = InstallExitNoVerdict;
    std::string message;  // "success, the device restarts", "failed: ...", ...
};

// Runs once per process: the device's globals are not reset afterwards.
InstallOutcome install_run(const InstallRun& run);
// The text of the device's latest progress report ("" before the first): the stage it is in.
const std::string& install_last_status();
// What the wireless module holds, after the run.
const siwx917::Slots& install_module_images();
// The wireless module's boot loader during the run (null before power-on), for its faults.
siwx917::Bootloader* install_module_bootloader();

// `runner install ...` as a subcommand of the runner's command line; `*exit_code` is set once it ran.
void install_command(CLI::App& runner, int* exit_code);

}  // namespace runner
