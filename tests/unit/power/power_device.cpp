/*
 * Boots the firmware on the twin with a charger model and, on request, a USB-C power source, then
 * runs a test body against the power service. run() parks the setup and body in static pointers,
 * which the captureless boot code reads. Boot creates the models and starts init_body(), which
 * starts the service and a client thread; run_body() calls the test there and stops the
 * simulation. The model accessors are valid once boot has created the objects, and source() needs
 * a setup with with_source.
 */
#include "tests/unit/power/power_device.h"

#include <gtest/gtest.h>

#include "lib/mavo/background.h"
#include "lib/mavo/core/core.h"
#include "lib/mavo/core/record.h"
#include "targets/main_board/mavo_hal/mavo_hal.h"
#include "targets/main_board/src/startup.h"

namespace power_device {

namespace {

bq25798::Charger* model;
pd_source::Source* power_source;
const std::function<void(Power*)>* pending_body;
std::vector<PowerEventType> seen;

int32_t run_body(void*) {
    Power* power = (Power*)mavo_record_open(RECORD_POWER);
    (*pending_body)(power);
    mavo_record_close(RECORD_POWER);
    // Ends the run as soon as the body is done. Otherwise the service would keep going up to the
    // deadline, which run() reports as a failure.
    sim::stop(sim::Stop::Returned);
}

int32_t init_body(void*) {
    mavo_hal_init();
    mavo_log_set_level(MavoLogLevelDebug);
    MavoThread* service = mavo_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
    mavo_thread_set_appid(service, "power");
    mavo_thread_start(service);
    MavoThread* client = mavo_thread_alloc_ex("Test", 16 * 1024, run_body, nullptr);
    mavo_thread_start(client);
    mavo_background();
}

}  // namespace

pd_source::Source& source() {
    return *power_source;
}

// The callback holds the charger by reference, so the charger must outlive the source.
void wire_vbus(pd_source::Source& source, bq25798::Charger& charger) {
    source.on_vbus = [&charger](uint32_t millivolts, uint32_t milliamps) {
        if(millivolts == 0) {
            charger.unplug();
        } else if(charger.reg(0x1B) & 0x01) {
            // Already plugged, so a step from 5 V to 9 V changes the level without counting as a
            // new plug.
            charger.set_vbus(millivolts, milliamps);
        } else {
            charger.plug(millivolts, milliamps);
        }
    };
}

bq25798::Charger& charger() {
    return *model;
}

std::vector<PowerEventType>& events() {
    return seen;
}

void subscribe(Power* power) {
    mavo_pubsub_subscribe(
        power_get_pubsub(power),
        [](const void* message, void*) { seen.push_back(static_cast<const PowerEvent*>(message)->type); }, nullptr);
}

twin::Result run(const Setup& setup, const std::function<void(Power*)>& body) {
    pending_body = &body;
    static const Setup* pending_setup;
    pending_setup = &setup;
    twin::Options options;
    options.deadline = setup.deadline;
    return twin::run(
        [] {
            twin::at_stop([](sim::Stop stop) { EXPECT_NE(stop, sim::Stop::Deadline) << "the test body did not end"; });
            seen.clear();
            model = new bq25798::Charger();
            // Scripted before the firmware starts, so the service's first reads already see this
            // state.
            if(pending_setup->charger) pending_setup->charger(*model);
            if(pending_setup->with_source) {
                power_source = new pd_source::Source(pending_setup->source);
                wire_vbus(*power_source, *model);
                sim::schedule_in(pending_setup->attach_at, [] { power_source->attach(); });
            }
            SystemInit();
            mavo_init();
            mavo_log_set_level(MavoLogLevelDebug);
            mavo_log_add_handler(MavoLogHandler{twin::capture_handler, nullptr});
            mavo_hal_init_early();
            MavoThread* init = mavo_thread_alloc_ex("Init", 4096, init_body, nullptr);
            mavo_thread_set_priority(init, MavoThreadPriorityInit);
            mavo_thread_start(init);
            mavo_run();
        },
        options);
}

}  // namespace power_device
