/*
 * Runs the storage service: it sets up both volumes, publishes the shared Storage record and then
 * executes client requests from one queue. Requests are handled one after another on this thread,
 * so a slow one delays those behind it.
 */
#include "applications/services/storage/storage_i.h"

#include <stdlib.h>

#include "applications/services/storage/storage_posix.h"
#include "applications/services/storage/storage_processing.h"
#include "applications/services/storage/storages/storage_ext.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/record.h"

static Storage* storage_app_alloc(void) {
    Storage* app = (Storage*)malloc(sizeof(Storage));
    app->message_queue = mavo_message_queue_alloc(STORAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->pubsub = mavo_pubsub_alloc();
    app->path_aliased = mavo_string_alloc();
    app->path_storage = mavo_string_alloc();
    mavo_string_reserve(app->path_aliased, STORAGE_PATH_RESERVE);
    mavo_string_reserve(app->path_storage, STORAGE_PATH_RESERVE);
    for(uint8_t type = 0; type < ST_MAX; type++) {
        storage_data_init(&app->storage[type]);
    }
    return app;
}

int32_t storage_srv(void* p) {
    (void)p;
    Storage* app = storage_app_alloc();
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    // storage_data_init leaves read_only alone and malloc does not clear it, so both volumes need
    // a value before the first request.
    storage_set_read_only(&app->storage[ST_BKP], false);
    storage_set_read_only(&app->storage[ST_EXT], false);
    storage_ext_start(app);
    storage_posix_api_init(app);

    // Clients opening the record wait until the volumes have been brought up.
    mavo_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    for(;;) {
        // The message is only a small envelope; its pointers lead to data on the stack of the
        // waiting client.
        mavo_check(mavo_message_queue_get(app->message_queue, &message, MavoWaitForever) == MavoStatusOk);
        storage_process_message(app, &message);
    }
    return 0;
}
