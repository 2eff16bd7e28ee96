// The device runner's install mode: boots the simulated device from reset with a card in its
// slot and a flash image in its controller, starts the update task once the services are up,
// and prints every progress report beside the log port.
//
//   runner install --card IMAGE --flash FILE [--deadline SECONDS] [--card-fault-at SECONDS] [--stats]
//
// --card: a card image (as `card create` makes it); written in place.
// --flash: the 4 MiB internal flash; created erased when missing, written back at the end, also
// after a power cut (the deadline) or a crash, so the next run continues from what is there.
// --deadline: virtual seconds after which the power is cut (default 600).
// --card-fault-at: virtual seconds after which the card stops answering (a card defect).
// --stats: after the run, "stats: NAME VALUE" lines: card traffic and its bus time, flash
// operations, the firmware heap's peak, virtual time (for the benchmark).
//
// Exit status: 0 the installation completed and the device asked for its restart, 1 it failed
// (the error text is printed), 2 the device crashed, 3 bad arguments or files, 4 the deadline cut
// the run short, 5 the device stopped without a verdict.

#include "tools/runner/display_faces.h"
#include "tools/runner/install.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "applications/system/updater/worker/update_task_i.h"
#include "lib/mavo/background.h"
#include "lib/mavo/core/core.h"
#include "lib/mavo/core/memmgr_heap.h"
#include "lib/mavo/korvane.h"
#include "platform/devices/sdcard/sdcard.h"
#include "platform/devices/siwx917/board_attachment.h"
#include "platform/sim/core.h"
#include "platform/sim/memory.h"
#include "platform/stm32u5/flash_model.h"
#include "platform/stm32u5/uart_model.h"
#include "targets/main_board/mavo_hal/mavo_hal.h"
#include "targets/main_board/src/startup.h"

namespace {

// As the firmware's own start-up sets them.
constexpr uint32_t kInitStackSize = 4096;
constexpr uint32_t kLogBaudRate = 230400;
constexpr uint32_t kLogPortBase = 0x40006400;  // USART6

enum InstallExit {
    InstallExitSuccess = 0,
    InstallExitFailed = 1,
    InstallExitCrash = 2,
    InstallExitUsage = 3,
    InstallExitPowerCut = 4,
    InstallExitNoVerdict = 5,
};

struct InstallOptions {
    std::string card_path;
    std::string flash_path;
    sim::Time deadline = 600 * sim::kSecond;
    sim::Time card_fault_at = sim::kForever;
    std::string module_dir;  // where the module's installed images are saved after the run
    bool stats = false;
    DisplayFaces displays;
    sdcard::SdCard* card = nullptr;  // in the slot during the run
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

const char* const kUsage =
    "usage: runner install --card IMAGE --flash FILE [--module DIR] [--deadline SECONDS]\n"
    "                      [--card-fault-at SECONDS] [--stats]\n"
    "                      [--pictures DIR [--pictures-every-change]] [--display-terminal]\n";


[[noreturn]] void usage(const std::string& problem) {
    fprintf(stderr, "runner install: %s\n%s", problem.c_str(), kUsage);
    exit(InstallExitUsage);
}

sim::Time parse_seconds(const char* value) {
    char* end = nullptr;
    double seconds = strtod(value, &end);
    if(*end != '\0' || seconds <= 0) usage("times are positive numbers of seconds");
    return sim::Time(seconds * double(sim::kSecond));
}

InstallOptions parse(int argc, char** argv) {
    InstallOptions options;
    for(int i = 0; i < argc; i++) {
        std::string option = argv[i], problem;
        if(display_faces_take_option(argc, argv, &i, &options.displays, &problem)) {
            if(!problem.empty()) usage(problem);
            continue;
        }
        if(option == "--stats") {
            options.stats = true;
            continue;
        }
        if(i + 1 >= argc) usage("missing value for " + option);
        const char* value = argv[++i];
        if(option == "--card") {
            options.card_path = value;
        } else if(option == "--flash") {
            options.flash_path = value;
        } else if(option == "--module") {
            options.module_dir = value;
        } else if(option == "--deadline") {
            options.deadline = parse_seconds(value);
        } else if(option == "--card-fault-at") {
            options.card_fault_at = parse_seconds(value);
        } else {
            usage("unknown option " + option);
        }
    }
    if(options.card_path.empty()) usage("--card is required");
    if(options.flash_path.empty()) usage("--flash is required");
    if(!display_faces_problem(options.displays).empty()) usage(display_faces_problem(options.displays));
    return options;
}

void load_flash(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if(!in) {
        if(errno != ENOENT) usage("cannot read " + path);
        return;  // a missing image is an erased flash
    }
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if(image.size() != sim::kFlashSize) usage(path + " is not a 4 MiB flash image");
    stm32u5::flash_load(0, image.data(), image.size());
}

bool save_flash(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sim::flash()), std::streamsize(sim::kFlashSize));
    return bool(out);
}

// Report lines wait for the end of the log line in transit, so the two never mix on a line.
std::string pending_reports;

// The log port's peer: the log on standard output, report lines between its lines.
class LogPort : public stm32u5::UartPeer {
public:
    void on_frame(uint16_t data, uint32_t) override {
        putchar(data & 0xFF);
        if((data & 0xFF) == '\n') flush_reports();
    }
    static void flush_reports() {
        fputs(pending_reports.c_str(), stdout);
        pending_reports.clear();
        fflush(stdout);
    }
};

// Prints a report when it differs from the one before (stages report the same figure often).
void print_report(const char* status, const uint8_t overall, bool failed, void*) {
    heap_min_free = std::min(heap_min_free, xPortGetMinimumEverFreeHeapSize());
    std::string text = status;
    for(char& c : text) {
        if(c == '\n') c = ' ';
    }
    static int last_overall = -1;
    if(text == verdict.last_status && overall == last_overall && failed == verdict.failed) return;
    last_overall = overall;
    verdict.last_status = text;
    verdict.failed = failed;
    verdict.completed = !failed && text == "Restarting...";
    char line[256];
    snprintf(line, sizeof(line), "[install %10.6f s] %3u%% %s%s\n", double(sim::now()) / double(sim::kSecond),
             overall, failed ? "FAILED: " : "", text.c_str());
    pending_reports += line;
}

// Stands in for the updater service until it exists: the task with a report printer. A failed
// task ends the run, since the device would only show its error from then on.
void start_installer() {
    MavoThread* installer = mavo_thread_alloc_ex(
        "Installer", 4096,
        [](void*) -> int32_t {
            UpdateTask* task = update_task_alloc();
            update_task_set_progress_cb(task, print_report, nullptr);
            update_task_start(task);
            // The worker has stopped; a successful one is about to reset the device.
            mavo_thread_join(task->thread);
            if(verdict.failed) sim::stop(sim::Stop::Returned);
            return 0;
        },
        nullptr);
    mavo_thread_start(installer);
}

// The firmware's start-up with one addition on the Init thread: the installer, once every
// service of the table has been started.
int32_t install_init_task(void*) {
    mavo_hal_init();
    mavo_hal_serial_control_set_logging_config(MavoHalSerialIdUsart6, kLogBaudRate);
    korvane_init();
    start_installer();
    mavo_background();
}

void install_boot(void* context) {
    // Power-on gave USART6 its default listener; this one interleaves the reports.
    static LogPort log_port;
    stm32u5::uart_port(kLogPortBase).attach(&log_port);
    const InstallOptions* options = static_cast<const InstallOptions*>(context);
    module = new siwx917::BoardAttachment();
    display_faces_attach(options->displays);
    if(options->card_fault_at != sim::kForever) {
        sdcard::SdCard* card = options->card;
        sim::schedule_at(options->card_fault_at, [card] { card->stop_answering(0); });
    }
    SystemInit();
    mavo_init();
    mavo_hal_init_early();
    MavoThread* thread = mavo_thread_alloc_ex("Init", kInitStackSize, install_init_task, nullptr);
    mavo_thread_set_priority(thread, MavoThreadPriorityInit);
    mavo_thread_start(thread);
    mavo_run();
    mavo_crash("Kernel is Dead");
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
    printf("stats: heap_total %zu\n", xPortGetTotalHeapSize());
    printf("stats: heap_peak %zu\n", xPortGetTotalHeapSize() - heap_min_free);
    fflush(stdout);
}

InstallExit report(sim::Stop stop) {
    switch(stop) {
    case sim::Stop::Reset:
        if(verdict.completed) {
            fprintf(stderr, "runner install: success, the device restarts\n");
            return InstallExitSuccess;
        }
        break;
    case sim::Stop::Returned:
        if(verdict.failed) {
            fprintf(stderr, "runner install: failed: %s\n", verdict.last_status.c_str());
            return InstallExitFailed;
        }
        break;
    case sim::Stop::Halted: {
        const char* message = mavo_crash_get_message();
        fprintf(stderr, "runner install: the device crashed: %s\n", message ? message : "(no crash report)");
        return InstallExitCrash;
    }
    case sim::Stop::Deadline:
        fprintf(stderr, "runner install: power cut at the deadline (last report: %s)\n",
                verdict.last_status.c_str());
        return InstallExitPowerCut;
    default:
        break;
    }
    fprintf(stderr, "runner install: the device stopped (%s) without a verdict (last report: %s)\n",
            stop == sim::Stop::Reset ? "reset" : stop == sim::Stop::Idle ? "idle" : "returned",
            verdict.last_status.c_str());
    return InstallExitNoVerdict;
}

}  // namespace

int install_main(int argc, char** argv) {
    InstallOptions options = parse(argc, argv);
    if(FILE* card = fopen(options.card_path.c_str(), "r+b")) {
        fclose(card);
    } else {
        usage("cannot open the card image " + options.card_path);
    }
    load_flash(options.flash_path);

    auto card = std::make_unique<CountingCard>(sdcard::CardKind::SdV2Hc, options.card_path);
    stm32u5::sdmmc1_insert(card.get());
    options.card = card.get();

    sim::memory_power_on();
    sim::RunLimits limits;
    limits.deadline = options.deadline;
    sim::Stop stop = sim::run(install_boot, &options, limits);
    LogPort::flush_reports();

    stm32u5::sdmmc1_insert(nullptr);
    if(options.stats) print_stats(*card);
    if(!options.module_dir.empty() && module && !module->bootloader().slots().save(options.module_dir)) {
        fprintf(stderr, "runner install: cannot write the module's images into %s\n", options.module_dir.c_str());
        return InstallExitUsage;
    }
    if(!save_flash(options.flash_path)) {
        fprintf(stderr, "runner install: cannot write %s\n", options.flash_path.c_str());
        return InstallExitUsage;
    }
    if(!display_faces_finish(options.displays)) return InstallExitUsage;
    return report(stop);
}
