// The wireless module installer on the booted board, against the module model on USART2: the
// images land in the module's slots, a failing speed is retried at the next one, and a module
// that misbehaves fails the attempt within the watchdog's time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/system/updater/worker/sl_updater_i.h"
#include "applications/system/updater/worker/update_task_i.h"
#include "lib/mavo/core/core.h"
#include "platform/chip/usart.h"
#include "platform/sim/core.h"
#include "platform/stm32u5/uart_model.h"
#include "targets/main_board/mavo_hal/mavo_hal_power.h"
#include "targets/main_board/mavo_hal/mavo_hal_serial.h"
#include "targets/main_board/mavo_hal/mavo_hal_serial_control.h"
#include "tests/unit/module_updater/module_updater_device.h"

namespace {

using module_updater_device::Card;
using module_updater_device::contains;
using module_updater_device::count;
using module_updater_device::kM4Path;
using module_updater_device::kNwpPath;
using module_updater_device::module;
using siwx917::Bootloader;
using siwx917::BootloaderFaults;
using siwx917::ImageKind;

// The images differ in size and pattern, so one landing in the other's slot would fail the
// comparison.
const std::vector<uint8_t> nwp_image = storage_card::pattern(40000, 1);
const std::vector<uint8_t> m4_image = storage_card::pattern(17000, 2);

// Records what the updater reports during one attempt: each upload percentage in order, and how
// often any other phase was announced.
struct Progress {
    std::vector<int> uploading;
    int awaiting_install = 0;

    // Static, so it can be passed as a plain function pointer; the Progress object travels through
    // context.
    static void callback(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
        Progress* progress = static_cast<Progress*>(context);
        if(phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
            progress->uploading.push_back(percentage);
        } else {
            progress->awaiting_install++;
        }
    }
};

struct Attempt {
    bool installed;
    uint32_t duration_ms;
};

// Runs one updater from allocation to release, without the retries of the update task. Throttle 0
// is the top speed, 921600 baud, and each call starts with a fresh updater. The callback is set
// only when progress is given.
Attempt run_once(const char* path, bool stack_image, uint8_t install_timeout_seconds, uint8_t throttle,
                 Progress* progress = nullptr) {
    SlUpdater* updater = sl_updater_alloc();
    if(progress) sl_updater_set_progress_callback(updater, Progress::callback, progress);
    // Only the run itself is timed. The difference is unsigned, so it stays right if the tick
    // counter wraps in between.
    uint32_t start = mavo_get_tick();
    bool installed = sl_updater_run(updater, path, stack_image, install_timeout_seconds, throttle);
    Attempt attempt = {installed, mavo_get_tick() - start};
    sl_updater_free(updater);
    return attempt;
}

// An update task whose manifest names the two images, as the manifest stage leaves it.
UpdateTask* task_with_images() {
    UpdateTask* task = update_task_alloc();
    UpdateManifest* manifest = update_config_get_manifest(task->config);
    mavo_string_set_str(manifest->updater_sil_radio_fw, kNwpPath);
    mavo_string_set_str(manifest->updater_sil_fw, kM4Path);
    return task;
}

TEST(ModuleUpdater, InstallsBothImagesByteForByteAndLeavesTheModuleRunning) {
    struct Case {
        const char* path;
        bool stack_image;
        ImageKind kind;
        unsigned slot;
        const std::vector<uint8_t>* image;
    };
    // Static storage lets the lambda below read the table without capturing it.
    static const Case cases[] = {
        {kNwpPath, true, ImageKind::NetworkProcessor, 0, &nwp_image},
        {kM4Path, false, ImageKind::Application, 1, &m4_image},
    };
    Card card(nwp_image, m4_image);
    auto r = module_updater_device::run({}, [] {
        for(const Case& c : cases) {
            SCOPED_TRACE(c.path);
            Progress progress;
            // Taken afresh for each image, because the count keeps growing on the same booted
            // module.
            size_t resets = module().bootloader().resets();
            ASSERT_TRUE(run_once(c.path, c.stack_image, 15, 0, &progress).installed);
            EXPECT_EQ(module().bootloader().slots().image(c.kind, c.slot), *c.image);
            // Reset into the boot loader, then into the module's own firmware.
            EXPECT_EQ(module().bootloader().resets(), resets + 2);
            EXPECT_EQ(module().bootloader().state(), Bootloader::State::Application);
            EXPECT_FALSE(mavo_hal_serial_control_is_busy(MavoHalSerialIdUsart2));

            ASSERT_FALSE(progress.uploading.empty());
            // Percentages may repeat but must not fall.
            for(size_t i = 1; i < progress.uploading.size(); i++) {
                EXPECT_LE(progress.uploading[i - 1], progress.uploading[i]);
            }
            // Rounding may leave the last report at 99, so 100 is not demanded.
            EXPECT_GE(progress.uploading.back(), 99);
            EXPECT_EQ(progress.awaiting_install, 1);
        }
    });
    ASSERT_FALSE(r.halted()) << r.crash_message;
    // The log covers both installs: type B and slot 0 belong to the network processor image, type
    // 4 and slot 1 to the application image.
    for(const char* line : {"Image type set to: B", "Image slot set to: 0", "Image type set to: 4",
                            "Image slot set to: 1", "BL baud rate set to 921600", "Install success"}) {
        EXPECT_TRUE(contains(r.log, line)) << line;
    }
    // The escape sequence ends the colour of the log tag and is part of the captured text. A count
    // of two means one start and one stop per image.
    EXPECT_EQ(count(r.log, "[SlUpdater] \x1b[0mStarting"), 2u);
    EXPECT_EQ(count(r.log, "[SlUpdater] \x1b[0mStopped"), 2u);
}

TEST(ModuleUpdater, FailureAtTheTopSpeedIsRetriedAtTheNextOne) {
    struct Case {
        const char* name;
        BootloaderFaults faults;
        const char* first_failure;
    };
    // Both faults apply at 921600 baud only, so the second attempt, at 460800, can succeed.
    static const Case cases[] = {
        {"never hears the leader", {.deaf_baud = 921600}, "Watchdog expired"},
        {"noisy line", {.noisy_baud = 921600}, "Kermit error"},
    };
    Card card(nwp_image, m4_image);
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case boots a new device, so neither module state nor log text carries over from the
        // one before.
        auto r = module_updater_device::run(c.faults, [] {
            UpdateTask* task = task_with_images();
            // The flag true selects the network processor image, as the slot and stage checks
            // below confirm; false selects the application image.
            ASSERT_TRUE(update_task_write_917(task, true));
            EXPECT_EQ(module().bootloader().slots().image(ImageKind::NetworkProcessor, 0), nwp_image);
            EXPECT_EQ(task->state.stage, UpdateTaskStage917RadioWrite);
            EXPECT_EQ(task->state.stage_progress, 100);
        });
        ASSERT_FALSE(r.halted()) << r.crash_message;
        EXPECT_TRUE(contains(r.log, c.first_failure));
        EXPECT_TRUE(contains(r.log, "917 NWP update attempt 1 failed"));
        EXPECT_TRUE(contains(r.log, "Attempt 2/3 for 917 NWP update (baud_throttle_ratio: 1)"));
        EXPECT_TRUE(contains(r.log, "BL baud rate set to 460800"));
        EXPECT_TRUE(contains(r.log, "917 NWP flashed"));
        // Success on the second attempt must end the retries.
        EXPECT_FALSE(contains(r.log, "Attempt 3/3"));
    }
}

// Everything a module can do wrong ends the attempt soon after the last step forward: the time
// to reach the failing step, plus the watchdog's 3 s or the module's own 2 s Kermit timeout.
TEST(ModuleUpdater, MisbehavingModuleFailsTheAttemptWithinTheWatchdogTime) {
    struct Case {
        const char* name;
        BootloaderFaults faults;
        const char* reason;
    };
    // The reason is matched against the log because a failed attempt returns just false. The
    // packet numbers and the byte offset of 3000 fall inside the transfer of the 17000-byte image,
    // so these faults strike after the upload has begun.
    static const Case cases[] = {
        {"silent", {.silent = true}, "Watchdog expired"},
        {"answers every command with the menu", {.repeat_menu = true}, "Watchdog expired"},
        {"NAKs", {.kermit = {.nak_packet = 3}}, "NAK received"},
        {"breaks the sequence", {.kermit = {.break_sequence_packet = 4}}, "Broken sequencing"},
        {"corrupts a check", {.kermit = {.corrupt_check_packet = 2}}, "Kermit error"},
        {"answers garbage", {.kermit = {.garbage_packet = 3}}, "Kermit error"},
        {"goes silent mid-transfer", {.kermit = {.silent_after_packets = 5}}, "Watchdog expired"},
        {"loses a byte", {.drop_transfer_byte = 3000}, "Kermit error"},
        {"rejects the image", {.reject_image = true}, "Install failed"},
    };
    Card card(nwp_image, m4_image);
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = module_updater_device::run(c.faults, [] {
            Attempt attempt = run_once(kM4Path, false, 15, 0);
            EXPECT_FALSE(attempt.installed);
            // Covers the 3 s watchdog, or the 2 s Kermit timeout, plus the time to reach the
            // failing step.
            EXPECT_LT(attempt.duration_ms, 5000u);
            // A failed attempt must still clean up: the module is back in its own firmware and the
            // serial port is free for the next user.
            EXPECT_EQ(module().bootloader().state(), Bootloader::State::Application);
            EXPECT_FALSE(mavo_hal_serial_control_is_busy(MavoHalSerialIdUsart2));
        });
        ASSERT_FALSE(r.halted()) << r.crash_message;
        EXPECT_TRUE(contains(r.log, c.reason)) << r.log;
    }
}

// Prints a line every 20 ms whatever it hears: text that never holds the awaited prompt.
class ChattyModule : public stm32u5::UartPeer {
public:
    // Ignores what the controller sends, so commands do not change the chatter.
    void on_frame(uint16_t, uint32_t) override {}
    // Sends one line and schedules itself again, so one call keeps the chain going until stopped
    // is seen. The 34 characters take about 3 ms at 115200 baud, well inside the 20 ms period.
    void start() {
        if(stopped) return;
        static const uint8_t line[] = "\r\nWELCOME TO SiWx917 BOOT LOADER\r\n";
        // The size less one leaves out the string's terminating zero.
        stm32u5::uart_port(uint32_t(uintptr_t(USART2))).send(line, sizeof(line) - 1, 115200);
        sim::schedule_in(20 * sim::kMillisecond, [this] { start(); });
    }
    bool stopped = false;
};

TEST(ModuleUpdater, ModuleThatTalksWithoutThePromptFailsTheAttempt) {
    Card card(nwp_image, m4_image);
    auto r = module_updater_device::run({}, [] {
        // Static because the scheduled call holds a pointer to the object and may fire after this
        // body has returned.
        static ChattyModule chatty;
        stm32u5::uart_port(uint32_t(uintptr_t(USART2))).attach(&chatty);
        chatty.start();
        Attempt attempt = run_once(kM4Path, false, 15, 0);
        chatty.stopped = true;
        EXPECT_FALSE(attempt.installed);
        // The watchdog must expire about 3 s in although bytes keep arriving: traffic without the
        // prompt does not count as progress.
        EXPECT_LT(attempt.duration_ms, 3500u);
    });
    ASSERT_FALSE(r.halted()) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "Watchdog expired"));
}

// After the transfer the boot loader may stay silent for the watchdog's 3 s plus the install
// timeout before its verdict.
TEST(ModuleUpdater, InstallMayTakeTheWatchdogTimePlusTheInstallTimeout) {
    struct Case {
        uint64_t install_ms;
        bool installed;
    };
    // With a 15 s install timeout the limit is 3 + 15 = 18 s. The two cases lie half a second on
    // either side of it.
    static const Case cases[] = {{17'500, true}, {18'500, false}};
    Card card(nwp_image, m4_image);
    for(const Case& c : cases) {
        SCOPED_TRACE(c.install_ms);
        BootloaderFaults faults;
        // Milliseconds to nanoseconds: 17500 becomes 17,500,000,000, which needs the 64-bit type.
        faults.install_time_ns = c.install_ms * 1'000'000;
        auto r = module_updater_device::run(faults, [&c] {
            EXPECT_EQ(run_once(kM4Path, false, 15, 0).installed, c.installed);
        });
        ASSERT_FALSE(r.halted()) << r.crash_message;
        EXPECT_TRUE(contains(r.log, "Setting install timeout to 15 seconds"));
        // The watchdog must appear in the log exactly when the install fails, so a failure for
        // another reason does not pass.
        EXPECT_EQ(contains(r.log, "Watchdog expired"), !c.installed);
    }
}

TEST(ModuleUpdater, ThreeFailedAttemptsFailTheImageWithTheStageError) {
    Card card(nwp_image, m4_image);
    BootloaderFaults faults;
    faults.silent = true;
    auto r = module_updater_device::run(faults, [] {
        UpdateTask* task = task_with_images();
        EXPECT_FALSE(update_task_write_917(task, false));
        // The error text is built from the stage the task had reached, so this call must follow
        // the failed write.
        update_task_set_progress(task, UpdateTaskStageError, 0);
        EXPECT_STREQ(mavo_string_get_cstr(task->state.status), "917 FW write: error\n#[7-0]");
    });
    ASSERT_FALSE(r.halted()) << r.crash_message;
    // The throttle ratio is one less than the attempt number: attempts 1, 2 and 3 run with ratios
    // 0, 1 and 2.
    for(int attempt = 1; attempt <= 3; attempt++) {
        EXPECT_TRUE(contains(r.log, "Attempt " + std::to_string(attempt) + "/3 for 917 FW update (baud_throttle_ratio: " +
                                        std::to_string(attempt - 1) + ")"));
        EXPECT_TRUE(contains(r.log, "917 FW update attempt " + std::to_string(attempt) + " failed"));
    }
    EXPECT_TRUE(contains(r.log, "917 FW update failed after all retries"));
    // One expiry per attempt; a fourth would mean a retry too many.
    EXPECT_EQ(count(r.log, "Watchdog expired"), 3u);
}

// After an attempt reached the install stage, the next uploads the image again in the write
// stage from 0; three rejections are the write stage's failure.
TEST(ModuleUpdater, RejectedAttemptsStartOverInTheWriteStage) {
    Card card(nwp_image, m4_image);
    BootloaderFaults faults;
    faults.reject_image = true;
    auto r = module_updater_device::run(faults, [] {
        // The progress callback is a lambda without captures, so it can reach the list only
        // through static storage.
        static std::vector<std::string> stages;
        stages.clear();
        UpdateTask* task = task_with_images();
        update_task_set_progress_cb(
            task,
            [](const char* status, uint8_t, bool, void*) {
                // Keeps a status only when it differs from the last one. The many percentage
                // reports of one stage collapse into a single entry, while a return to an earlier
                // stage still shows.
                if(stages.empty() || stages.back() != status) stages.push_back(status);
            },
            nullptr);
        EXPECT_FALSE(update_task_write_917(task, true));
        const std::string write = "Writing 917 Radio FW", install = "Installing 917 Radio FW";
        // Three rounds of write and install, then a last write: the stage goes back to writing
        // after the third rejection too, without another upload. The error reported below is
        // therefore the one for the write stage.
        std::vector<std::string> expected = {write, install, write, install, write, install, write};
        EXPECT_EQ(stages, expected);
        update_task_set_progress(task, UpdateTaskStageError, 0);
        EXPECT_STREQ(mavo_string_get_cstr(task->state.status), "Stack install: wait failed\n#[5-99]");
    });
    ASSERT_FALSE(r.halted()) << r.crash_message;
    EXPECT_EQ(count(r.log, "Install failed"), 3u);
}

TEST(ModuleUpdater, MissingImageFailsWithoutTouchingTheModule) {
    Card card(nwp_image, m4_image);
    auto r = module_updater_device::run({}, [] {
        size_t resets = module().bootloader().resets();
        EXPECT_FALSE(run_once("/ext/absent.rps", true, 30, 0).installed);
        // An unchanged count shows that the file is opened before the module is reset, so a
        // missing image leaves the module running undisturbed.
        EXPECT_EQ(module().bootloader().resets(), resets);
    });
    ASSERT_FALSE(r.halted()) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "Failed to open firmware file"));
}

// The module's answer reaches the controller when its first byte has left the module: one byte
// time after the byte that woke it, not two.
TEST(ModuleUpdater, ModuleBytesArriveOneFrameAfterTheyStart) {
    Card card(nwp_image, m4_image);
    auto r = module_updater_device::run({}, [] {
        // Drives the serial port directly, without the updater, to measure the timing of a single
        // byte.
        MavoHalSerialHandle* port = mavo_hal_serial_control_acquire(MavoHalSerialIdUsart2);
        mavo_hal_serial_init(port, 115200);
        mavo_hal_power_reset_917(true);
        const uint8_t wake = 0;
        mavo_hal_serial_tx(port, &wake, 1, MavoWaitForever);
        mavo_hal_serial_tx_wait_complete(port);
        // Read only after the wake byte has fully left the controller, so its own time on the line
        // is not counted.
        sim::Time woken = sim::now();
        while(!mavo_hal_serial_rx_available(port)) {
        }
        // Ten bits per byte with the start and stop bits: 10 / 115200 s is about 87 microseconds.
        sim::Time frame = 10 * sim::kSecond / 115200;
        EXPECT_GE(sim::now() - woken, frame);
        // The limit of one and a half frames, about 130 microseconds, lets in a delay of one frame
        // and shuts out two, about 174.
        EXPECT_LT(sim::now() - woken, frame + frame / 2);
        EXPECT_EQ(mavo_hal_serial_rx(port), '\r');
        mavo_hal_serial_control_release(port);
    });
    ASSERT_FALSE(r.halted()) << r.crash_message;
}

}  // namespace
