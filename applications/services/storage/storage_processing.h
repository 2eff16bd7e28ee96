#pragma once

// Execution of storage requests on the service thread: alias resolution, routing to a volume,
// read-only and open-once rules, open-file tracking and close events.

#include "applications/services/storage/storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

void storage_process_message(Storage* app, StorageMessage* message);

// Rewrites "/data" and "/assets" at the start of `path` for the thread's application;
// create_folders makes the application's data folder when it is missing.
void storage_process_alias(Storage* app, MavoString* path, MavoThreadId thread_id, bool create_folders);

// The volume of `path` (already resolved); any output may be NULL.
FS_Error storage_process_common_fs_info(Storage* app, const char* path, uint64_t* total_space,
                                        uint64_t* free_space, bool* is_read_only);

StorageType storage_get_type_by_path(const char* path);

#ifdef __cplusplus
}
#endif
