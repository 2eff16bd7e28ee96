// The device runner: boots the simulated device from reset in this process and shows its log
// port as a terminal would, until the device resets, halts, has nothing left to do or reaches
// the virtual deadline.
//
//   runner [--deadline SECONDS] [--flash FILE] [--pictures DIR [--pictures-every-change]] [--display-terminal]
//
// --flash FILE: the 4 MiB internal flash image; created erased when missing, loaded before the
// boot and written back at the end.
// --pictures, --pictures-every-change, --display-terminal: what the displays show (display_faces.h).
//
// `runner install ...` runs the update task on the booted device instead (tools/runner/install.cpp),
// `runner sweep ...` cuts the power at every write of an installation (tools/runner/sweep.cpp),
// `runner serve ...` shows the device in a browser page (tools/runner/serve.cpp).
//
// Exit status: 0 the device requested a reset, 1 it halted on a crash, 2 bad arguments or
// files, 3 the deadline passed, 4 nothing was left that could ever happen, 5 start-up returned.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "lib/mavo/core/check.h"
#include "platform/sim/core.h"
#include "platform/sim/memory.h"
#include "platform/stm32u5/uart_model.h"
#include "targets/main_board/src/startup.h"
#include "tools/runner/display_faces.h"
#include "tools/runner/flash_file.h"
#include "tools/runner/install.h"
#include "tools/runner/positive_number.h"
#include "tools/runner/serve.h"
#include "tools/runner/serve_device.h"
#include "tools/runner/sweep.h"
#include "version_build.h"

namespace {

struct Options {
    double deadline_seconds = 600;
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

int boot_main(const Options& options) {
    std::string problem;
    if(!options.flash_path.empty() && !runner::flash_file_load(options.flash_path, &problem)) {
        fprintf(stderr, "runner: %s\n", problem.c_str());
        return ExitUsage;
    }
    stm32u5::uart_log_echo_to_stdout(true);

    sim::memory_power_on();
    sim::RunLimits limits;
    limits.deadline = sim::Time(options.deadline_seconds * double(sim::kSecond));
    sim::Stop stop = sim::run(boot, const_cast<Options*>(&options), limits);
    fflush(stdout);
    if(!display_faces_finish(options.displays)) return ExitUsage;

    if(!options.flash_path.empty() && !runner::flash_file_save(options.flash_path)) {
        fprintf(stderr, "runner: cannot write %s\n", options.flash_path.c_str());
    }
    return report(stop);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Boots the installer firmware on the simulated board and shows its log port.", "runner");
    app.set_version_flag("--version", std::string("runner ") + VERSION_BUILD_GIT_HASH + " (" +
                                          VERSION_BUILD_GIT_BRANCH + ", " + VERSION_BUILD_DATE + ")");
    Options options;
    app.add_option("--deadline", options.deadline_seconds, "virtual seconds after which the run ends")
        ->check(runner::positive_number())
        ->capture_default_str();
    app.add_option("--flash", options.flash_path,
                   "4 MiB flash image; created erased when missing, loaded before the boot, written back");
    display_faces_options(&app, &options.displays);
    app.footer("Exit status (without a command): 0 the device requested a reset, 1 it halted on a crash,\n"
               "2 bad arguments or files, 3 the deadline passed, 4 nothing could happen any more,\n"
               "5 start-up returned. `runner COMMAND --help` describes a command.");
    app.require_subcommand(0, 1);
    int exit_code = -1;
#if RUNNER_INSTALL_MODE
    runner::install_command(app, &exit_code);
    runner::sweep_command(app, &exit_code);
    runner::serve_command(app, &exit_code);
    runner::serve_device_command(app, &exit_code);
#endif
    try {
        app.parse(argc, argv);
    } catch(const CLI::ParseError& error) {
        int status = app.exit(error);
        if(status == 0) return 0;
        // Usage errors keep each mode's own exit status.
        for(const CLI::App* command : app.get_subcommands()) {
            if(command->get_name() == "install") return runner::InstallExitUsage;
            if(command->get_name() == "sweep") return runner::kSweepExitUsage;
        }
        return ExitUsage;
    }
    return exit_code >= 0 ? exit_code : boot_main(options);
}
