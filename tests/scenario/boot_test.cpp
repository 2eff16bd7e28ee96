// The device from reset: start-up, the version banner, the boot mode and the service table,
// seen on the log port as a user would see it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "lib/mavo/core/core.h"
#include "lib/mavo/korvane.h"
#include "platform/sim/twin.h"
#include "platform/stm32u5/backup_domain_model.h"
#include "targets/main_board/mavo_hal/mavo_hal_nvm.h"
#include "targets/main_board/src/startup.h"
#include "version_build.h"

namespace {

// Two test services take the place of the firmware's table: each notes its application id and
// then blocks for good, as a service does.
int32_t service_body(void*) {
    MAVO_LOG_I("TestSrv", "%s up as %s", mavo_thread_get_name(mavo_thread_get_current_id()),
               mavo_thread_get_appid(mavo_thread_get_current_id()));
    // Blocking for good gives up the processor, which lets start-up move on to the next service
    // and reach its final log line.
    for(;;) mavo_thread_flags_wait(1, MavoFlagWaitAny, MavoWaitForever);
}

}  // namespace

// The order of the entries matters: the tests expect AlphaSrv to log before BetaSrv starts.
extern "C" const KorvaneInternalApplication KORVANE_SERVICES[] = {
    {service_body, "AlphaSrv", "alpha", 2048, KorvaneInternalApplicationFlagDefault},
    {service_body, "BetaSrv", "beta", 2048, KorvaneInternalApplicationFlagDefault},
};
// Has to match the number of entries above; the first test also expects this number in the
// "Starting 2 services" line.
extern "C" const size_t KORVANE_SERVICES_COUNT = 2;

namespace {

// Runs git in the source tree and returns what it prints, without trailing line ends. The exit
// status is not passed on, and a pipe that cannot be opened gives an empty string, so callers
// compare the text.
std::string git(const char* arguments) {
    std::string command = std::string("git -C ") + SOURCE_DIR + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while(pipe && fgets(buffer, sizeof(buffer), pipe)) out += buffer;
    if(pipe) pclose(pipe);
    while(!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Runs the firmware from its reset handler inside the simulated device and returns the captured
// log and outcome. The test services never return, so a deadline of five simulated seconds bounds
// the run.
twin::Result boot(bool debug_flag) {
    twin::Options options;
    options.deadline = 5 * sim::kSecond;
    return twin::run(
        [debug_flag] {
            // The record goes into backup SRAM before the reset handler runs, so that start-up
            // already finds it there. It carries the magic and version header, with the debug flag
            // as a single bit in the word after it.
            if(debug_flag) {
                const NvmData nvm = {{MAVO_HAL_NVM_MAGIC, MAVO_HAL_NVM_VERSION}, 1u << MavoHalNvmFlagDebug, 0, 0, 0};
                memcpy(stm32u5::backup_sram(), &nvm, sizeof(nvm));
            }
            Reset_Handler();
        },
        options);
}

// Returns the offset of the first occurrence. A missing text fails the test without stopping it,
// and npos then goes into the order checks as the largest possible offset.
size_t position(const std::string& log, const std::string& text) {
    size_t at = log.find(text);
    EXPECT_NE(at, std::string::npos) << "missing: " << text;
    return at;
}

TEST(Boot, BannerBootModeAndStartupComplete) {
    twin::Result r = boot(false);
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;

    // The banner is the first line on the port: nothing logged before the port was set up shows.
    std::smatch banner;
    // The groups are the build date (1), the commit (2), the optional dirty mark (3) and the
    // branch (4). The mark is optional because the build may come from a modified tree.
    const std::regex banner_pattern(
        "^\\d+ \033\\[0;32m\\[I\\]\\[Korvane\\] \033\\[0m\r\n"
        "\tFirmware version:\tunknown \\(RAM\\)\r\n"
        "\tBuild date:\t\t(\\d{4}-\\d{2}-\\d{2})\r\n"
        "\tGit Commit:\t\t([0-9a-f]{8}) \\(0\\)( \\(dirty\\))?\r\n"
        "\tGit Branch:\t\t([^\r\n]*)\r\n");
    // Stops the test on a mismatch, since the checks below read the groups. These point into
    // r.log, which therefore has to stay unchanged while they are in use.
    ASSERT_TRUE(std::regex_search(r.log, banner, banner_pattern)) << r.log;
    // This build's commit: the one it stamped, a commit of this repository's history (the tree may
    // have moved on since the build).
    EXPECT_EQ(banner[2].str(), VERSION_BUILD_GIT_HASH);
    // merge-base --is-ancestor answers only through its exit status, so the echo turns success
    // into text that git() can return.
    EXPECT_EQ(git(("merge-base --is-ancestor " + banner[2].str() + " HEAD && echo yes").c_str()), "yes");
    EXPECT_EQ(banner[4].str(), VERSION_BUILD_GIT_BRANCH);
    // Unlike the commit, the branch has to equal the one checked out now, so switching branches
    // without a new build fails here.
    EXPECT_EQ(banner[4].str(), git("rev-parse --abbrev-ref HEAD"));

    size_t boot_mode = position(r.log, "[I][Korvane] \033[0mBoot mode 0\r\n");
    size_t starting = position(r.log, "[I][SvcStartup] \033[0mStarting 2 services\r\n");
    size_t alpha = position(r.log, "[I][TestSrv] \033[0mAlphaSrv up as alpha\r\n");
    size_t beta = position(r.log, "[I][TestSrv] \033[0mBetaSrv up as beta\r\n");
    size_t complete = position(r.log, "[I][Korvane] \033[0mStartup complete\r\n");
    // The offsets lie in one log, so a smaller offset means an earlier message.
    EXPECT_LT(boot_mode, starting);
    EXPECT_LT(starting, alpha);
    EXPECT_LT(alpha, beta) << "services start in table order, each running until it blocks";
    EXPECT_LT(beta, complete);
    EXPECT_EQ(r.log.find("Starting service"), std::string::npos) << "Debug lines stay out at Info";
    EXPECT_EQ(r.log.find("Init OK"), std::string::npos) << "board messages before the port are lost";
}

TEST(Boot, DebugFlagShowsEachServiceStarting) {
    twin::Result r = boot(true);
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
    size_t alpha = position(r.log, "[D][SvcStartup] \033[0mStarting service AlphaSrv\r\n");
    size_t alpha_up = position(r.log, "AlphaSrv up as alpha");
    size_t beta = position(r.log, "[D][SvcStartup] \033[0mStarting service BetaSrv\r\n");
    // AlphaSrv's start line comes before its own message, and BetaSrv's start line only after it.
    // This shows that services are started one at a time, not announced together first.
    EXPECT_LT(alpha, alpha_up);
    EXPECT_LT(alpha_up, beta);
    position(r.log, "Startup complete");
}

TEST(Boot, BannerOfCleanAndDirtyRecordsAndOfNone) {
    // Calls the banner function directly instead of booting, so the core and a log handler that
    // captures the output have to be set up first.
    twin::Result r = twin::run([] {
        mavo_init();
        mavo_log_add_handler(MavoLogHandler{twin::capture_handler, nullptr});
        Version version = {0xBE40, 1, 1, "0badcafe", "topic", "2024-02-29", "unknown (RAM)", 20, false, "Official", ""};
        korvane_print_version("Firmware", &version);
        // Only this field changes between the two prints, so the dirty mark in the second banner
        // comes from it alone.
        version.build_is_dirty = true;
        korvane_print_version("Firmware", &version);
        korvane_print_version("Firmware", nullptr);
    });
    EXPECT_FALSE(r.halted()) << r.crash_message;
    // The line end directly after "(0)" keeps this text from matching the dirty banner, where "
    // (dirty)" stands in between. Each search can thus be met only by its own banner.
    const char* clean = "\tGit Commit:\t\t0badcafe (0)\r\n\tGit Branch:\t\ttopic\r\n";
    const char* dirty = "\tGit Commit:\t\t0badcafe (0) (dirty)\r\n\tGit Branch:\t\ttopic\r\n";
    EXPECT_NE(r.log.find(clean), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(dirty), std::string::npos) << r.log;
    // A null version record gives this single line in place of a banner.
    EXPECT_NE(r.log.find("[I][Korvane] \033[0mNo build info for Firmware\r\n"), std::string::npos);
    EXPECT_NE(r.log.find("\r\n\tFirmware version:\tunknown (RAM)\r\n\tBuild date:\t\t2024-02-29\r\n"), std::string::npos);
}

}  // namespace
