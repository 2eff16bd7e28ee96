// The device runner: boots the simulated device from reset in this process and shows its log
// port as a terminal would, until the device resets, halts, has nothing left to do or reaches
// the virtual deadline.
//
//   runner [--deadline SECONDS] [--flash FILE] [--pictures DIR [--pictures-every-change]]
//          [--display-terminal]
//
// --flash FILE: the 4 MiB internal flash image; created erased when missing, loaded before the
// boot and written back at the end.
// --pictures, --pictures-every-change, --display-terminal: what the displays show (display_faces.h).
//
// `runner install ...` runs the update task on the booted device instead (tools/runner/install.cpp).
//
// Exit status: 0 the device requested a reset, 1 it halted on a crash, 2 bad arguments or
// files, 3 the deadline passed, 4 nothing was left that could ever happen, 5 start-up returned.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/mavo/core/check.h"
#include "platform/sim/core.h"
#include "platform/sim/memory.h"
#include "platform/stm32u5/flash_model.h"
#include "platform/stm32u5/uart_model.h"
#include "targets/main_board/src/startup.h"
#include "tools/runner/display_faces.h"
#include "tools/runner/install.h"

namespace {

struct Options {
    sim::Time deadline = 600 * sim::kSecond;
    std::string flash_path;
    DisplayFaces displays;
};

enum ExitStatus {
    ExitReset = 0,
    ExitCrash = 1,
    ExitUsage = 2,
    ExitDeadline = 3,
    ExitIdle = 4,
    ExitReturned = 5,
};

[[noreturn]] void usage(const char* problem) {
    fprintf(stderr, "runner: %s\nusage: runner [--deadline SECONDS] [--flash FILE] %s\n", problem, kDisplayFacesUsage);
    exit(ExitUsage);
}

Options parse(int argc, char** argv) {
    Options options;
    for(int i = 1; i < argc; i++) {
        std::string option = argv[i], problem;
        if(display_faces_take_option(argc, argv, &i, &options.displays, &problem)) {
            if(!problem.empty()) usage(problem.c_str());
            continue;
        }
        if(i + 1 >= argc) usage(("missing value for " + option).c_str());
        const char* value = argv[++i];
        if(option == "--deadline") {
            char* end = nullptr;
            double seconds = strtod(value, &end);
            if(*end != '\0' || seconds <= 0) usage("the deadline is a positive number of seconds");
            options.deadline = sim::Time(seconds * double(sim::kSecond));
        } else if(option == "--flash") {
            options.flash_path = value;
        } else {
            usage(("unknown option " + option).c_str());
        }
    }
    std::string problem = display_faces_problem(options.displays);
    if(!problem.empty()) usage(problem.c_str());
    return options;
}

// A missing image is an erased flash; a present one must be the whole flash.
void load_flash(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if(!in) {
        if(errno != ENOENT) usage(("cannot read " + path).c_str());
        return;
    }
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if(image.size() != sim::kFlashSize) usage((path + " is not a 4 MiB flash image").c_str());
    stm32u5::flash_load(0, image.data(), image.size());
}

void save_flash(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sim::flash()), std::streamsize(sim::kFlashSize));
    if(!out) fprintf(stderr, "runner: cannot write %s\n", path.c_str());
}

void boot(void* context) {
    display_faces_attach(static_cast<const Options*>(context)->displays);
    Reset_Handler();
}

ExitStatus report(sim::Stop stop) {
    switch(stop) {
    case sim::Stop::Reset:
        return ExitReset;
    case sim::Stop::Halted: {
        const char* message = mavo_crash_get_message();
        fprintf(stderr, "runner: the device halted: %s\n", message ? message : "(no crash report)");
        return ExitCrash;
    }
    case sim::Stop::Deadline:
        fprintf(stderr, "runner: the virtual deadline passed\n");
        return ExitDeadline;
    case sim::Stop::Idle:
        fprintf(stderr, "runner: nothing is left that could ever happen\n");
        return ExitIdle;
    default:
        fprintf(stderr, "runner: start-up returned\n");
        return ExitReturned;
    }
}

}  // namespace

int main(int argc, char** argv) {
#if RUNNER_INSTALL_MODE
    if(argc > 1 && strcmp(argv[1], "install") == 0) return install_main(argc - 2, argv + 2);
#endif
    Options options = parse(argc, argv);
    if(!options.flash_path.empty()) load_flash(options.flash_path);
    stm32u5::uart_log_echo_to_stdout(true);

    sim::memory_power_on();
    sim::RunLimits limits;
    limits.deadline = options.deadline;
    sim::Stop stop = sim::run(boot, &options, limits);
    fflush(stdout);
    if(!display_faces_finish(options.displays)) return ExitUsage;

    if(!options.flash_path.empty()) save_flash(options.flash_path);
    return report(stop);
}
