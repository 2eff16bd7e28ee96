#include "tests/unit/storage/storage_device.h"

#include "applications/services/storage/storage_i.h"
#include "lib/mavo/core/record.h"
#include "platform/devices/sdcard/sdcard.h"
#include "targets/main_board/mavo_hal/mavo_hal.h"
#include "targets/main_board/src/startup.h"

namespace storage_device {

namespace {

const std::function<void(Storage*)>* pending_body;
const char* pending_appid;
std::string card_image;

int32_t run_body(void*) {
    Storage* storage = (Storage*)mavo_record_open(RECORD_STORAGE);
    (*pending_body)(storage);
    mavo_record_close(RECORD_STORAGE);
    return 0;
}

// What the Init thread does before the services: the board, then the storage service and the
// test's client.
int32_t init_body(void*) {
    mavo_hal_init();
    MavoThread* service = mavo_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    mavo_thread_set_appid(service, "storage");
    mavo_thread_start(service);
    MavoThread* client = mavo_thread_alloc_ex("Test", 16 * 1024, run_body, nullptr);
    mavo_thread_set_appid(client, pending_appid);
    mavo_thread_start(client);
    return 0;
}

}  // namespace

void insert_card(const std::string& image) {
    card_image = image;
}

MavoThread* start_client(const char* name, const char* appid, std::function<void()>* body) {
    MavoThread* thread = mavo_thread_alloc_ex(
        name, 16 * 1024,
        [](void* context) -> int32_t {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        body);
    mavo_thread_set_appid(thread, appid);
    mavo_thread_start(thread);
    return thread;
}

twin::Result run(const std::function<void(Storage*)>& body, const char* appid) {
    pending_body = &body;
    pending_appid = appid;
    return twin::run([] {
        if(!card_image.empty()) {
            stm32u5::sdmmc1_insert(new sdcard::SdCard(sdcard::CardKind::SdV2Hc, card_image));
        }
        SystemInit();
        mavo_init();
        mavo_log_add_handler(MavoLogHandler{twin::capture_handler, nullptr});
        mavo_hal_init_early();
        MavoThread* init = mavo_thread_alloc_ex("Init", 4096, init_body, nullptr);
        mavo_thread_set_priority(init, MavoThreadPriorityInit);
        mavo_thread_start(init);
        mavo_run();
    });
}

}  // namespace storage_device
