/*
 * Boots a simulated device with the storage, power and display services and runs a test body
 * inside it. The run function leaves the body and options in variables of this file, because the
 * boot lambda captures nothing, then attaches the outside devices and starts the kernel. From
 * there the Init thread starts the services and a client thread, which opens both display records,
 * calls the body and stops the simulation. Since these variables are shared, one run has to end
 * before the next begins.
 */
#include "tests/unit/displays/display_device.h"

#include <gtest/gtest.h>

#include <cmath>

#include "applications/services/power/power_service/power.h"
#include "applications/services/storage/storage_i.h"
#include "lib/mavo/background.h"
#include "lib/mavo/core/core.h"
#include "lib/mavo/core/record.h"
#include "platform/devices/bq25798/bq25798_model.h"
#include "platform/devices/sdcard/sdcard.h"
#include "platform/stm32u5/sdmmc_model.h"
#include "targets/main_board/mavo_hal/mavo_hal.h"
#include "targets/main_board/src/startup.h"

namespace display_device {

namespace {

// Points at the caller's function without owning it, so the body must stay alive until run
// returns.
const std::function<void(Device&)>* pending_body;
Options pending;
Device device;

int32_t run_body(void*) {
    device.front = (FrontDisplaySrv*)mavo_record_open(RECORD_FRONT_DISPLAY);
    device.back = (BackDisplaySrv*)mavo_record_open(RECORD_BACK_DISPLAY);
    (*pending_body)(device);
    // Ends the whole simulation, so control doesn't come back and no return value is needed.
    sim::stop(sim::Stop::Returned);
}

MavoThread* start_service(const char* name, const char* appid, uint32_t stack, MavoThreadCallback entry) {
    MavoThread* thread = mavo_thread_alloc_service(name, stack, entry, nullptr);
    // Set before the thread starts, so the service has its id from its first step. The display ids
    // are also the folder names under /apps_data where the test cards keep config.json.
    mavo_thread_set_appid(thread, appid);
    mavo_thread_start(thread);
    return thread;
}

// The Init thread's part: the board, then the services in the firmware's order, then the body;
// as in the firmware it goes on in the background, where threads that ended are let go.
int32_t init_body(void*) {
    mavo_hal_init();
    start_service("StorageSrv", "storage", 8192, storage_srv);
    start_service("FrontDisplaySrv", "front_display", 4096, front_display_srv);
    start_service("PowerSrv", "power_srv", 2048, power_srv_app);
    start_service("BackDisplaySrv", "back_display", 4096, back_display_srv);
    MavoThread* client = mavo_thread_alloc_ex("Test", 16 * 1024, run_body, nullptr);
    mavo_thread_set_appid(client, "test_app");
    mavo_thread_start(client);
    mavo_background();
}

}  // namespace

twin::Result run(const std::function<void(Device&)>& body, const Options& options) {
    pending_body = &body;
    pending = options;
    twin::Options limits;
    limits.deadline = options.deadline;
    return twin::run(
        [] {
            if(!pending.card_image.empty()) {
                // Inserted before the firmware boots, so the storage service finds the card when
                // it starts.
                stm32u5::sdmmc1_insert(new sdcard::SdCard(sdcard::CardKind::SdV2Hc, pending.card_image));
            }
            // The front display starts the matrix only if the charger reports a battery.
            bq25798::Charger* charger = new bq25798::Charger();
            charger->set_battery_present(pending.battery_ready);
            // Both models are new for each run, so the counters a body reads begin with this boot.
            device.matrix = new led_matrix::LedMatrix();
            device.panel = new ssd1320::Panel();
            // Fails the test when the body hangs, even if the caller ignores the result.
            twin::at_stop([](sim::Stop stop) { EXPECT_NE(stop, sim::Stop::Deadline) << "the test body did not end"; });
            SystemInit();
            mavo_init();
            mavo_log_add_handler(MavoLogHandler{twin::capture_handler, nullptr});
            mavo_hal_init_early();
            MavoThread* init = mavo_thread_alloc_ex("Init", 4096, init_body, nullptr);
            mavo_thread_set_priority(init, MavoThreadPriorityInit);
            mavo_thread_start(init);
            mavo_run();
        },
        limits);
}

led_matrix::Picture expected_picture(const uint8_t* frame, unsigned brightness) {
    // Red, green and blue currents relative to full scale. They tint white: at 100 percent a full
    // white pixel gives 255, 246 and 231.
    static constexpr double kCurrent[3] = {0x7FFF / 32767.0, 0x73FF / 32767.0, 0x5FFF / 32767.0};
    uint32_t scale = (brightness > 100 ? 100 : brightness) * 65535u / 100u;
    led_matrix::Picture picture{};
    for(unsigned pixel = 0; pixel < led_matrix::kWidth * led_matrix::kHeight; pixel++) {
        for(unsigned channel = 0; channel < 3; channel++) {
            // The frame stores blue first and the picture red first, so the channel order is
            // turned round.
            uint8_t value = frame[pixel * 3 + (2 - channel)];
            uint16_t grey = uint16_t(float(scale) * powf(float(value) / 255.0f, 1.0f / 0.35f));
            double light = grey / 65535.0 * kCurrent[channel];
            // Undoes the gamma curve, so the 8-bit result is close to the frame's own value at
            // full brightness and current.
            picture[pixel * 3 + channel] = uint8_t(std::lround(255 * std::pow(light, 0.35)));
        }
    }
    return picture;
}

}  // namespace display_device
