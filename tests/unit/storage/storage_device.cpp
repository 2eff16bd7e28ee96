#include "tests/unit/storage/storage_device.h"

#include "applications/services/storage/storage_i.h"
#include "lib/mavo/core/record.h"

namespace storage_device {

namespace {

const std::function<void(Storage*)>* pending_body;
const char* pending_appid;

int32_t run_body(void*) {
    Storage* storage = (Storage*)mavo_record_open(RECORD_STORAGE);
    (*pending_body)(storage);
    mavo_record_close(RECORD_STORAGE);
    return 0;
}

}  // namespace

void card_backend_insert(const std::string& image);

void insert_card(const std::string& image) {
    card_backend_insert(image);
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
        mavo_init();
        mavo_log_add_handler(MavoLogHandler{twin::capture_handler, nullptr});
        MavoThread* service = mavo_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
        mavo_thread_set_appid(service, "storage");
        mavo_thread_start(service);
        MavoThread* client = mavo_thread_alloc_ex("Test", 16 * 1024, run_body, nullptr);
        mavo_thread_set_appid(client, pending_appid);
        mavo_thread_start(client);
        mavo_run();
    });
}

}  // namespace storage_device
