#pragma once

// One volume as the service sees it: its implementation, status, open files and timestamp.

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/storage/filesystem_api_internal.h"
#include "lib/mavo/core/mavo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef enum : uint8_t {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType;

typedef struct StorageFile StorageFile;
struct StorageFile {
    File* file;
    void* file_data;
    MavoString* path;
    StorageFile* next;
};

typedef struct {
    StorageFile* head;
} StorageFileList;

struct StorageData {
    const FS_Api* fs_api;
    void* data;
    StorageStatus status;
    StorageFileList files;
    uint32_t timestamp;
    bool read_only;
};

void storage_data_init(StorageData* storage);
StorageStatus storage_data_status(StorageData* storage);
const char* storage_data_status_text(StorageData* storage);
// Stamps the volume with the RTC time now.
void storage_data_timestamp(StorageData* storage);
uint32_t storage_data_get_timestamp(StorageData* storage);

bool storage_has_file(const File* file, StorageData* storage);
// True when an entry of the volume has exactly this resolved path.
bool storage_path_already_open(MavoString* path, StorageData* storage);
// Adds the entry and gives the File its identity.
void storage_push_storage_file(File* file, MavoString* path, StorageData* storage);
bool storage_pop_storage_file(File* file, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
void* storage_get_storage_file_data(const File* file, StorageData* storage);

void storage_set_read_only(StorageData* storage, bool read_only);
bool storage_is_read_only(StorageData* storage);

#ifdef __cplusplus
}
#endif
