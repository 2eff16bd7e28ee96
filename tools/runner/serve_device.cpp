// The device side of `runner serve`: one installation in a process of its own, started by the
// server as `runner serve-device ...`, so a halt or a power cut ends this process and never the
// server. The log port and the progress reports go to standard output as in `runner install`;
// the pictures, virtual time and the verdict go to the server on descriptor 3 (serve_link.h), and
// the server's commands arrive on descriptor 4, read between slices of virtual time. Pace, pause
// and step are therefore exact in virtual time: the device never sees them.

#include "tools/runner/serve_device.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/devices/sdcard/sdcard.h"
#include "platform/devices/siwx917/bootloader.h"
#include "platform/sim/core.h"
#include "platform/stm32u5/sdmmc_model.h"
#include "tools/common/display_pictures.h"
#include "tools/runner/display_faces.h"
#include "tools/runner/flash_file.h"
#include "tools/runner/install.h"
#include "tools/runner/power_attachment.h"
#include "tools/runner/serve_link.h"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

constexpr sim::Time kSlice = 10 * sim::kMillisecond;
constexpr auto kTimeReportInterval = std::chrono::milliseconds(100);
// Behind the pace by more than this (a slow stretch): start the pace afresh rather than rush.
constexpr auto kPaceSlack = std::chrono::milliseconds(500);

struct DeviceOptions {
    std::string card_path;
    std::string flash_path;
    std::string module_dir;
    PowerOptions power;
};

struct Steering {
    const DeviceOptions* options = nullptr;
    sdcard::SdCard* card = nullptr;
    double pace = 0;  // virtual seconds per wall second; 0: as fast as possible
    sim::Time pace_virtual_start = 0;
    Clock::time_point pace_wall_start;
    bool paused = false;
    sim::Time step_until = 0;  // while paused: run on up to this time
    bool noisy_module = false;
    bool cut_by_hand = false;
    Clock::time_point last_time_report;
    std::array<uint8_t, serve_link::kFrontBytes> front{};
    std::array<uint8_t, serve_link::kBackBytes> back{};
    bool pictures_sent = false;
    std::string input;  // a command line in transit
};
Steering steering;

void send(const std::string& text) {
    if(!serve_link::write_all(serve_link::kDeviceToServer, text.data(), text.size())) _exit(InstallExitUsage);
}

void send_state() {
    send(serve_link::state_line(sim::now(), steering.paused, steering.pace));
    steering.last_time_report = Clock::now();
}

void send_pictures_if_changed() {
    std::array<uint8_t, serve_link::kFrontBytes> front;
    std::array<uint8_t, serve_link::kBackBytes> back;
    if(!display_faces_now(front.data(), back.data())) return;
    if(steering.pictures_sent && front == steering.front && back == steering.back) return;
    steering.front = front;
    steering.back = back;
    steering.pictures_sent = true;
    std::string message = serve_link::pictures_header(sim::now());
    message.append(reinterpret_cast<const char*>(front.data()), front.size());
    message.append(reinterpret_cast<const char*>(back.data()), back.size());
    send(message);
}

void restart_pace() {
    steering.pace_virtual_start = sim::now();
    steering.pace_wall_start = Clock::now();
}

void snapshot() {
    const DeviceOptions& options = *steering.options;
    std::string problem;
    if(!flash_file_save(options.flash_path)) problem = "cannot write " + options.flash_path;
    if(problem.empty() && !install_module_images().save(options.module_dir)) {
        problem = "cannot write the module's images into " + options.module_dir;
    }
    send(serve_link::snapshot_line(problem));
}

void set_module(const std::string& mode) {
    siwx917::Bootloader* module = install_module_bootloader();
    if(!module) return;
    module->faults().silent = mode == "silent";
    steering.noisy_module = mode == "noisy";
    if(!steering.noisy_module) module->faults().noisy_baud = 0;
}

void apply(const std::string& line) {
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if(verb == "pace") {
        steering.pace = atof(value.c_str());
        restart_pace();
    } else if(verb == "pause") {
        steering.paused = true;
        steering.step_until = 0;
    } else if(verb == "resume") {
        steering.paused = false;
        restart_pace();
    } else if(verb == "step") {
        if(steering.paused) steering.step_until = sim::now() + strtoull(value.c_str(), nullptr, 10);
    } else if(verb == "cut") {
        steering.cut_by_hand = true;
        sim::stop(sim::Stop::Deadline);
    } else if(verb == "card") {
        if(value == "pull") stm32u5::sdmmc1_insert(nullptr);
        if(value == "mute") steering.card->stop_answering(0);
    } else if(verb == "module") {
        set_module(value);
    } else if(verb == "snapshot") {
        snapshot();
    }
    send_state();
}

// Applies every whole command line that has arrived; with `wait`, first waits for one.
void take_commands(bool wait) {
    pollfd input{serve_link::kServerToDevice, POLLIN, 0};
    if(poll(&input, 1, wait ? -1 : 0) <= 0) return;
    char buffer[512];
    const ssize_t got = read(serve_link::kServerToDevice, buffer, sizeof(buffer));
    if(got == 0) _exit(InstallExitPowerCut);  // the server is gone: so is the power
    if(got < 0) return;
    steering.input.append(buffer, size_t(got));
    size_t end;
    while((end = steering.input.find('\n')) != std::string::npos) {
        const std::string line = steering.input.substr(0, end);
        steering.input.erase(0, end + 1);
        apply(line);
    }
}

void keep_pace() {
    if(steering.pace <= 0) return;
    const auto virtual_elapsed = std::chrono::nanoseconds(sim::now() - steering.pace_virtual_start);
    const auto due = steering.pace_wall_start +
                     std::chrono::duration_cast<Clock::duration>(virtual_elapsed / steering.pace);
    const auto wall = Clock::now();
    if(wall > due + kPaceSlack) {
        restart_pace();
    } else if(due > wall) {
        std::this_thread::sleep_until(due);
    }
}

// Between two slices of virtual time: the server's commands, the pace and what changed.
void slice() {
    take_commands(false);
    send_pictures_if_changed();
    while(steering.paused && steering.step_until <= sim::now()) {
        steering.step_until = 0;
        send_state();
        take_commands(true);
    }
    if(steering.noisy_module) {
        if(siwx917::Bootloader* module = install_module_bootloader()) module->faults().noisy_baud = module->baud();
    }
    keep_pace();
    if(Clock::now() - steering.last_time_report >= kTimeReportInterval) send_state();
    sim::Time next = sim::now() + kSlice;
    if(steering.step_until > sim::now()) next = std::min(next, steering.step_until);
    sim::schedule_at(next, slice);
}

int device_main(const DeviceOptions& options) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::string problem;
    if(!flash_file_load(options.flash_path, &problem)) {
        fprintf(stderr, "runner serve: %s\n", problem.c_str());
        send(serve_link::verdict_line(InstallExitUsage, problem));
        return InstallExitUsage;
    }
    sdcard::SdCard card(sdcard::CardKind::SdV2Hc, options.card_path);
    steering.options = &options;
    steering.card = &card;
    restart_pace();

    InstallRun run;
    run.card = &card;
    run.deadline = 24 * 3600 * sim::kSecond;  // the person at the page decides when it ends
    run.power = options.power;
    run.on_power_on = [] { sim::schedule_at(0, slice); };
    InstallOutcome result = install_run(run);
    send_pictures_if_changed();
    send_state();
    power_report(options.power);

    if(steering.cut_by_hand) {
        result = {InstallExitPowerCut, "the power was cut (last report: " + install_last_status() + ")"};
    }
    if(!install_module_images().save(options.module_dir)) {
        result = {InstallExitUsage, "cannot write the module's images into " + options.module_dir};
    }
    if(!flash_file_save(options.flash_path)) result = {InstallExitUsage, "cannot write " + options.flash_path};
    printf("runner serve: %s\n", result.message.c_str());
    fflush(stdout);
    send(serve_link::verdict_line(result.exit, result.message));
    return result.exit;
}

}  // namespace

void serve_device_command(CLI::App& runner, int* exit_code) {
    auto options = std::make_shared<DeviceOptions>();
    CLI::App* device = runner.add_subcommand("serve-device", "one installation for `runner serve` (started by it)");
    device->group("");  // not for people: the server starts it with its descriptors in place
    device->add_option("--card", options->card_path)->required();
    device->add_option("--flash", options->flash_path)->required();
    device->add_option("--module", options->module_dir)->required();
    device->add_option("--source", options->power.source);
    device->add_option("--battery", options->power.battery);
    device->callback([options, exit_code] { *exit_code = device_main(*options); });
}

}  // namespace runner
