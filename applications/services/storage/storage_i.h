#pragma once

// The storage service's record.

#include "applications/services/storage/storage.h"
#include "applications/services/storage/storage_data.h"
#include "applications/services/storage/storage_message.h"
#include "lib/mavo/core/message_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STORAGE_PATH_RESERVE 256U

struct Storage {
    MavoMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    MavoPubSub* pubsub;
    MavoString* path_aliased;
    MavoString* path_storage;
};

// Thread entry of the service; never returns.
int32_t storage_srv(void* p);

#ifdef __cplusplus
}
#endif
