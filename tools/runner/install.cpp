// The device runner's install mode: boots the simulated device from reset with a card in its
// slot, a flash image in its controller, the wireless module and a charger with its battery, as
// the device starts; the update task runs from the updater service. Every progress report (seen
// through the host's tap on the task, platform/sim/update_tap.h) is printed beside the log port.
//
//   runner install --card IMAGE [--flash FILE] [--module DIR] [--deadline SECONDS]
//                  [--card-fault-at SECONDS] [--module-silent] [--stats] [--source SCRIPT] [--battery STATE]
//                  [--pictures DIR [--pictures-every-change]] [--display-terminal]
//
// --card: a card image (as `card create` makes it); written in place.
// --flash: the 4 MiB internal flash; created erased when missing, written back at the end, also
// after a power cut (the deadline) or a crash, so the next run continues from what is there.
// Without it the flash starts erased and is not kept.
// --module: a folder that receives the wireless module's installed images after the run.
// --deadline: virtual seconds after which the power is cut (default 600).
// --card-fault-at: virtual seconds after which the card stops answering (a card defect).
// --module-silent: the wireless module's boot loader never answers (a module defect).
// --source, --battery: a power source on the USB-C port and the battery's state; the power service
// runs with them (tools/runner/power_attachment.h).
// --stats: after the run, "stats: NAME VALUE" lines: card traffic and its bus time, flash
// operations, the module's line traffic, its line time and its own fixed waits, the firmware
// heap's peak, virtual time (for the benchmark).
//
// Exit status: 0 the installation completed and the device asked for its restart, 1 it failed
// (the error text is printed; the run ends shortly after the failed report, once the displays
// show the error), 2 the device crashed, 3 bad arguments or files, 4 the deadline cut
// the run short, 5 the device stopped without a verdict.

#include "tools/runner/display_faces.h"
#include "tools/runner/install.h"
#include "tools/runner/power_attachment.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib/mavo/core/memmgr_heap.h"
#include "lib/mavo/core/core.h"
#include "platform/devices/siwx917/board_attachment.h"
#include "platform/sim/core.h"
#include "platform/sim/memory.h"
#include "platform/sim/update_tap.h"
#include "platform/stm32u5/flash_model.h"
#include "platform/stm32u5/uart_model.h"
#include "targets/main_board/src/startup.h"
#include "tools/runner/flash_file.h"
#include "tools/runner/positive_number.h"

namespace runner {

namespace {

// The log port the firmware's start-up configures.
constexpr uint32_t kLogPortBase = 0x40006400;  // USART6

struct InstallOptions {
    std::string card_path;
    std::string flash_path;
    double deadline_seconds = 600;
    double card_fault_at_seconds = 0;  // 0: never
    bool module_silent = false;
    std::string module_dir;  // where the module's installed images are saved after the run
    bool stats = false;
    PowerOptions power;
    DisplayFaces displays;
};

// The wireless module on USART2 and its reset lines, for the run's lifetime.
siwx917::BoardAttachment* module;

// The card in the slot, counting its data traffic and the time it takes at the bus's rate.
class CountingCard : public sdcard::SdCard {
public:
    using sdcard::SdCard::SdCard;
    stm32u5::SdBlockResult send_block(uint8_t* data, uint32_t size, const stm32u5::SdBus& bus) override {
        stm32u5::SdBlockResult result = sdcard::SdCard::send_block(data, size, bus);
        if(result.status == stm32u5::SdData::Ok) count(size, bus, bytes_read, read_bus_ns);
        return result;
    }
    stm32u5::SdBlockResult receive_block(const uint8_t* data, uint32_t size, const stm32u5::SdBus& bus) override {
        stm32u5::SdBlockResult result = sdcard::SdCard::receive_block(data, size, bus);
        if(result.status == stm32u5::SdData::Ok) count(size, bus, bytes_written, write_bus_ns);
        return result;
    }
    uint64_t bytes_read = 0;
    uint64_t bytes_written = 0;
    double read_bus_ns = 0;
    double write_bus_ns = 0;

private:
    static void count(uint32_t size, const stm32u5::SdBus& bus, uint64_t& bytes, double& ns) {
        bytes += size;
        double bits_per_second = double(bus.clock_hz) * bus.width * (bus.ddr ? 2 : 1);
        if(bits_per_second > 0) ns += double(size) * 8 * 1e9 / bits_per_second;
    }
};

// The firmware heap's lowest free figure, sampled on the worker at every report.
size_t heap_min_free = SIZE_MAX;

// What the device reported; written on the worker thread, read after the run.
struct Verdict {
    bool completed = false;
    bool failed = false;
    std::string last_status;
};
Verdict verdict;

// After a failure the device only keeps its error on the displays; this long after the failed
// report the run ends, so that the displays have drawn the final error frame.
constexpr sim::Time kFailureSettleTime = 500 * sim::kMillisecond;

// Report lines wait for the end of the log line in transit, so the two never mix on a line.
std::string pending_reports;
bool show_log = true;
bool log_mid_line = false;

// The log port's peer: the log on standard output, report lines between its lines.
class LogPort : public stm32u5::UartPeer {
public:
    void on_frame(uint16_t data, uint32_t) override {
        if(!show_log) return;
        putchar(data & 0xFF);
        log_mid_line = (data & 0xFF) != '\n';
        if(!log_mid_line) flush_reports();
    }
    static void flush_reports() {
        if(show_log) fputs(pending_reports.c_str(), stdout);
        pending_reports.clear();
        fflush(stdout);
    }
};

// "[####      ]": the overall figure as a bar of ten cells.
std::string progress_bar(unsigned overall) {
    std::string bar = "[";
    for(unsigned cell = 0; cell < 10; cell++) bar += overall >= (cell + 1) * 10 ? '#' : ' ';
    return bar + "]";
}

// Prints a report when it differs from the one before (stages report the same figure often).
// A failed report is the task's last: the device then only shows it.
void take_report(const update_tap::Report& report) {
    heap_min_free = std::min(heap_min_free, xPortGetMinimumEverFreeHeapSize());
    std::string text = report.status;
    for(char& c : text) {
        if(c == '\n') c = ' ';
    }
    static int last_overall = -1;
    if(text == verdict.last_status && report.overall_progress == last_overall && report.failed == verdict.failed) return;
    last_overall = report.overall_progress;
    verdict.last_status = text;
    verdict.completed = report.completed;
    if(report.failed && !verdict.failed) {
        sim::schedule_at(sim::now() + kFailureSettleTime, [] { sim::stop(sim::Stop::Returned); });
    }
    verdict.failed = report.failed;
    char line[256];
    snprintf(line, sizeof(line), "[install %10.6f s] %3u%% %s %s%s\n", double(sim::now()) / double(sim::kSecond),
             report.overall_progress, progress_bar(report.overall_progress).c_str(), report.failed ? "FAILED: " : "",
             text.c_str());
    pending_reports += line;
    // Between log lines a report goes out at once: a live face shows the progress as it is.
    if(!log_mid_line) LogPort::flush_reports();
}

// Power-on: the outside devices are attached, then the controller leaves reset.
void install_boot(void* context) {
    // Power-on gave USART6 its default listener; this one interleaves the reports.
    static LogPort log_port;
    stm32u5::uart_port(kLogPortBase).attach(&log_port);
    const InstallRun* run = static_cast<const InstallRun*>(context);
    module = new siwx917::BoardAttachment(run->module_faults);
    power_attach(run->power);
    display_faces_attach(run->displays);
    if(run->on_power_on) run->on_power_on();
    if(run->card_fault_at != sim::kForever) {
        sdcard::SdCard* card = run->card;
        sim::schedule_at(run->card_fault_at, [card] { card->stop_answering(0); });
    }
    update_tap::listen(take_report);
    Reset_Handler();
}

void print_stats(const CountingCard& card) {
    const stm32u5::FlashCounts flash = stm32u5::flash_counts();
    printf("stats: virtual_ns %llu\n", (unsigned long long)sim::now());
    printf("stats: card_bytes_read %llu\n", (unsigned long long)card.bytes_read);
    printf("stats: card_bytes_written %llu\n", (unsigned long long)card.bytes_written);
    printf("stats: card_read_bus_ns %.0f\n", card.read_bus_ns);
    printf("stats: card_write_bus_ns %.0f\n", card.write_bus_ns);
    printf("stats: flash_page_erases %u\n", flash.page_erases);
    printf("stats: flash_bursts %u\n", flash.bursts);
    printf("stats: flash_quad_words %u\n", flash.quad_words);
    const siwx917::Bootloader::Counts line = module ? module->bootloader().counts() : siwx917::Bootloader::Counts{};
    printf("stats: module_bytes_received %llu\n", (unsigned long long)line.bytes_received);
    printf("stats: module_bytes_sent %llu\n", (unsigned long long)line.bytes_sent);
    printf("stats: module_line_ns %llu\n", (unsigned long long)line.line_ns);
    printf("stats: module_waits_ns %llu\n", (unsigned long long)line.waits_ns);
    printf("stats: heap_total %zu\n", xPortGetTotalHeapSize());
    printf("stats: heap_peak %zu\n", xPortGetTotalHeapSize() - heap_min_free);
    fflush(stdout);
}

InstallOutcome outcome(sim::Stop stop) {
    switch(stop) {
    case sim::Stop::Reset:
        if(verdict.completed) return {InstallExitSuccess, "success, the device restarts"};
        break;
    case sim::Stop::Returned:
        if(verdict.failed) return {InstallExitFailed, "failed: " + verdict.last_status};
        break;
    case sim::Stop::Halted: {
        const char* message = mavo_crash_get_message();
        return {InstallExitCrash, std::string("the device crashed: ") + (message ? message : "(no crash report)")};
    }
    case sim::Stop::Deadline:
        return {InstallExitPowerCut, "power cut at the deadline (last report: " + verdict.last_status + ")"};
    default:
        break;
    }
    return {InstallExitNoVerdict, std::string("the device stopped (") +
                                      (stop == sim::Stop::Reset  ? "reset"
                                       : stop == sim::Stop::Idle ? "idle"
                                                                 : "returned") +
                                      ") without a verdict (last report: " + verdict.last_status + ")"};
}

sim::Time seconds(double value) {
    return sim::Time(value * double(sim::kSecond));
}

[[noreturn]] void fail_usage(const std::string& problem) {
    fprintf(stderr, "runner install: %s\n", problem.c_str());
    exit(InstallExitUsage);
}

int install_main(const InstallOptions& options) {
    if(FILE* card = fopen(options.card_path.c_str(), "r+b")) {
        fclose(card);
    } else {
        fail_usage("cannot open the card image " + options.card_path);
    }
    std::string problem;
    if(!options.flash_path.empty() && !flash_file_load(options.flash_path, &problem)) fail_usage(problem);

    CountingCard card(sdcard::CardKind::SdV2Hc, options.card_path);
    InstallRun run;
    run.card = &card;
    run.deadline = seconds(options.deadline_seconds);
    if(options.card_fault_at_seconds > 0) run.card_fault_at = seconds(options.card_fault_at_seconds);
    run.module_faults.silent = options.module_silent;
    run.power = options.power;
    run.displays = options.displays;
    InstallOutcome result = install_run(run);
    power_report(options.power);

    if(options.stats) print_stats(card);
    if(!options.module_dir.empty() && !install_module_images().save(options.module_dir)) {
        fprintf(stderr, "runner install: cannot write the module's images into %s\n", options.module_dir.c_str());
        return InstallExitUsage;
    }
    if(!options.flash_path.empty() && !flash_file_save(options.flash_path)) {
        fprintf(stderr, "runner install: cannot write %s\n", options.flash_path.c_str());
        return InstallExitUsage;
    }
    if(!display_faces_finish(options.displays)) return InstallExitUsage;
    fprintf(stderr, "runner install: %s\n", result.message.c_str());
    if(!options.displays.pictures_dir.empty()) {
        const std::string& dir = options.displays.pictures_dir;
        fprintf(stderr, "runner install: pictures of both displays: %s/front.png, %s/back.png\n", dir.c_str(),
                dir.c_str());
    }
    return result.exit;
}

}  // namespace

InstallOutcome install_run(const InstallRun& run) {
    show_log = run.show_log;
    stm32u5::sdmmc1_insert(run.card);
    sim::memory_power_on();
    sim::RunLimits limits;
    limits.deadline = run.deadline;
    sim::Stop stop = sim::run(install_boot, const_cast<InstallRun*>(&run), limits);
    update_tap::listen(nullptr);
    LogPort::flush_reports();
    stm32u5::sdmmc1_insert(nullptr);
    return outcome(stop);
}

const std::string& install_last_status() {
    return verdict.last_status;
}

const siwx917::Slots& install_module_images() {
    static const siwx917::Slots none;
    return module ? module->bootloader().slots() : none;
}

siwx917::Bootloader* install_module_bootloader() {
    return module ? &module->bootloader() : nullptr;
}

void install_command(CLI::App& runner, int* exit_code) {
    auto options = std::make_shared<InstallOptions>();
    CLI::App* install = runner.add_subcommand("install", "install the update package the card's pointer file names");
    install->add_option("--card", options->card_path, "card image (as `card create` makes it), written in place")
        ->required();
    install->add_option("--flash", options->flash_path,
                        "4 MiB flash image; created erased when missing, written back at the end "
                        "(default: an erased flash, not kept)");
    install->add_option("--module", options->module_dir, "folder that receives the wireless module's images");
    install->add_option("--deadline", options->deadline_seconds, "virtual seconds until the power is cut")
        ->check(positive_number())
        ->capture_default_str();
    install->add_option("--card-fault-at", options->card_fault_at_seconds,
                        "virtual seconds after which the card stops answering")
        ->check(positive_number());
    install->add_flag("--module-silent", options->module_silent,
                      "the wireless module's boot loader never answers (a module defect)");
    auto power_option = [options](const char* name) {
        return [options, name](const std::string& value) {
            std::string error;
            power_options_take(options->power, name, value.c_str(), error);
            return error;
        };
    };
    install->add_option("--source", options->power.source, "a power source on the USB-C port")
        ->check(CLI::Validator(power_option("--source"), "SCRIPT"));
    install->add_option("--battery", options->power.battery, "the battery: full, half, low, critical or absent")
        ->check(CLI::Validator(power_option("--battery"), "STATE"));
    install->add_flag("--stats", options->stats, "print card, flash, module line, heap and time figures after the run");
    display_faces_options(install, &options->displays);
    install->footer(power_options_usage() + "Exit status: 0 installed and restarting, 1 failed, 2 crashed, 3 bad arguments or files,\n"
                    "4 the deadline cut the run short, 5 stopped without a verdict.");
    install->callback([options, exit_code] { *exit_code = install_main(*options); });
}

}  // namespace runner
