/*
 * Boots a simulated board for the installer tests and runs a test body on it. Card builds the SD
 * image and puts it in the slot; run then starts the system, attaches the module model and starts
 * an Init thread, which brings up storage and then the worker that calls the body. The body and
 * the faults reach those threads through file-level variables, so one run must end before the next
 * begins.
 */
#include "tests/unit/module_updater/module_updater_device.h"

#include "applications/services/storage/storage_i.h"
#include "lib/mavo/core/core.h"
#include "platform/stm32u5/sdmmc_model.h"
#include "targets/main_board/mavo_hal/mavo_hal.h"
#include "targets/main_board/src/startup.h"

namespace module_updater_device {

namespace {

using storage_card::Fs;

siwx917::BoardAttachment* attached;
// Points at the caller's function, which lives until run returns.
const std::function<void()>* pending_body;
siwx917::BootloaderFaults pending_faults;

// Copies data onto the card by way of a host file that each call overwrites. Dropping four
// characters turns /ext/nwp.rps into /nwp.rps.
void put(const std::string& image, const storage_card::TempDir& dir, const std::vector<uint8_t>& data,
         const std::string& card_path) {
    std::string host = dir.file("payload");
    storage_card::write_host_file(host, data);
    // The card path without its volume root: the main volume is partition 2.
    if(storage_card::mtools_put(image, 2, host, card_path.substr(4)) != 0) abort();
}

// The start-up's Init thread, cut down to what the installer meets: the board, the storage
// service, then the body.
int32_t init_thread(void*) {
    mavo_hal_init();
    MavoThread* storage = mavo_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    mavo_thread_set_appid(storage, "storage");
    mavo_thread_start(storage);
    MavoThread* test = mavo_thread_alloc_ex(
        "UpdateWorker", 16 * 1024,
        [](void*) -> int32_t {
            (*pending_body)();
            return 0;
        },
        nullptr);
    mavo_thread_start(test);
    return 0;
}

}  // namespace

Card::Card(const std::vector<uint8_t>& nwp, const std::vector<uint8_t>& m4) {
    std::string image = dir_.file("card.img");
    storage_card::make_card(image, {{8, Fs::Fat16}, {48, Fs::Fat32}});
    put(image, dir_, nwp, kNwpPath);
    put(image, dir_, m4, kM4Path);
    // The image must be complete before the card model is given its path.
    card_ = std::make_unique<sdcard::SdCard>(sdcard::CardKind::SdV2Hc, image);
    stm32u5::sdmmc1_insert(card_.get());
}

Card::~Card() {
    // Empties the slot while card_ still exists; members are destroyed only after this body.
    stm32u5::sdmmc1_insert(nullptr);
}

siwx917::BoardAttachment& module() {
    return *attached;
}

twin::Result run(const siwx917::BootloaderFaults& faults, const std::function<void()>& body) {
    pending_body = &body;
    pending_faults = faults;
    return twin::run([] {
        SystemInit();
        mavo_init();
        mavo_log_add_handler(MavoLogHandler{twin::capture_handler, nullptr});
        mavo_hal_init_early();
        // Set before the scheduler starts, so module() is valid by the time the body runs.
        attached = new siwx917::BoardAttachment(pending_faults);
        MavoThread* init = mavo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
        mavo_thread_set_priority(init, MavoThreadPriorityInit);
        mavo_thread_start(init);
        mavo_run();
    });
}

}  // namespace module_updater_device
