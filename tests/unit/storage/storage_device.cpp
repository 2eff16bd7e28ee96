/*
 * Boots the simulated firmware for a test and runs the test's body as a client of the storage
 * service. insert_card only remembers an image path; run stores the body and application id in
 * file-level variables, inserts the card and starts an Init thread, which starts the service and
 * then the client that calls the body. These variables are shared, so runs must not overlap.
 */
#include "tests/unit/storage/storage_device.h"

#include <algorithm>
#include <cstring>

#include "applications/services/storage/storage_i.h"
#include "lib/mavo/core/record.h"
#include "platform/devices/sdcard/sdcard.h"
#include "targets/main_board/mavo_hal/mavo_hal.h"
#include "targets/main_board/src/startup.h"

extern "C" void* firmware_malloc(size_t size);
extern "C" void firmware_free(void* pointer);

namespace storage_device {

namespace {

// Points at the caller's function without copying it, so it is valid only while run is active.
const std::function<void(Storage*)>* pending_body;
const char* pending_appid;
// Stays set between runs until insert_card replaces it.
std::string card_image;

int32_t run_body(void*) {
    Storage* storage = (Storage*)mavo_record_open(RECORD_STORAGE);
    (*pending_body)(storage);
    // Balances the open above, so the body must not close the record or keep using the storage
    // pointer after it returns.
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

// The firmware heap refuses empty blocks; an empty buffer still gets one byte.
DeviceBuffer::DeviceBuffer(size_t size)
    : data_(static_cast<uint8_t*>(firmware_malloc(std::max<size_t>(size, 1)))), size_(size) {}

DeviceBuffer::DeviceBuffer(const std::vector<uint8_t>& bytes) : DeviceBuffer(bytes.size()) {
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if(!bytes.empty()) memcpy(data_, bytes.data(), bytes.size());
}

DeviceBuffer::~DeviceBuffer() {
    firmware_free(data_);
}

std::vector<uint8_t> DeviceBuffer::bytes(size_t count) const {
    // Clamped to size_, so the default count of SIZE_MAX means the whole buffer, and an empty one
    // gives no bytes despite its one-byte block.
    return std::vector<uint8_t>(data_, data_ + std::min(count, size_));
}

void insert_card(const std::string& image) {
    card_image = image;
}

MavoThread* start_client(const char* name, const char* appid, std::function<void()>* body) {
    // The lambda captures nothing so that it converts to a plain function pointer; body travels as
    // the context. It isn't copied, so the caller must keep it alive until the thread has finished
    // with it.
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
            // The card goes in before any firmware code runs, so the boot already sees it.
            stm32u5::sdmmc1_insert(new sdcard::SdCard(sdcard::CardKind::SdV2Hc, card_image));
        }
        SystemInit();
        mavo_init();
        mavo_log_add_handler(MavoLogHandler{twin::capture_handler, nullptr});
        mavo_hal_init_early();
        MavoThread* init = mavo_thread_alloc_ex("Init", 4096, init_body, nullptr);
        // Set before the start, so the thread never runs at another priority.
        mavo_thread_set_priority(init, MavoThreadPriorityInit);
        mavo_thread_start(init);
        mavo_run();
    });
}

}  // namespace storage_device
