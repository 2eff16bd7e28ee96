/*
 * Allocates the one descriptor table and binds it to a storage. The checks demand a non-null
 * storage and no earlier table, so initialisation has to happen exactly once.
 */
#include "applications/services/storage/storage_posix.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"

typedef struct {
    uint16_t descriptor;
    File* file;
} StoragePosixEntry;

typedef struct {
    Storage* storage;
    StoragePosixEntry* entries; // ascending by descriptor
    uint16_t count;
} StoragePosixTable;

static StoragePosixTable* storage_posix_table = NULL;

void storage_posix_api_init(Storage* storage) {
    mavo_check(storage);
    mavo_check(storage_posix_table == NULL);
    storage_posix_table = (StoragePosixTable*)malloc(sizeof(StoragePosixTable));
    storage_posix_table->storage = storage;
}
