/*
 * Keeps the state of one volume: status, time of last change, write protection and a linked list
 * of its open files. Pushing a File creates an entry and stores its address in the File as
 * identity; later lookups use that identity to find the entry and the data the implementation
 * attached to it, until a pop removes it. There is no locking here, so calls on a volume must not
 * run in parallel.
 */
#include "applications/services/storage/storage_data.h"

#include <stdlib.h>

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/check.h"
#include "targets/main_board/mavo_hal/mavo_hal_rtc.h"

static const char* const storage_status_texts[] = {
    "ok", "not ready", "not mounted", "no filesystem", "not accessible", "internal",
};

// fs_api and read_only are not touched; they have to be set separately before they are used.
void storage_data_init(StorageData* storage) {
    storage->data = NULL;
    storage->status = StorageStatusNotReady;
    storage->files.head = NULL;
    storage_data_timestamp(storage);
}

StorageStatus storage_data_status(StorageData* storage) {
    return storage->status;
}

const char* storage_data_status_text(StorageData* storage) {
    if(storage->status >= MAVO_ARRAY_SIZE(storage_status_texts)) return "unknown";
    return storage_status_texts[storage->status];
}

void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = mavo_hal_rtc_get_timestamp();
}

uint32_t storage_data_get_timestamp(StorageData* storage) {
    return storage->timestamp;
}

// An entry matches by identity and by owner: a closed File keeps its old identity, which a later
// entry may reuse.
static bool storage_file_matches(const StorageFile* entry, const File* file) {
    // Uses the same cast as storage_push_storage_file; the two must stay alike or no open file
    // would be found.
    return file->file_id == (uint32_t)(uintptr_t)entry && entry->file == file;
}

static StorageFile* storage_find_file(const File* file, StorageData* storage) {
    for(StorageFile* entry = storage->files.head; entry; entry = entry->next) {
        if(storage_file_matches(entry, file)) return entry;
    }
    return NULL;
}

bool storage_has_file(const File* file, StorageData* storage) {
    return storage_find_file(file, storage) != NULL;
}

// Compared as the volume resolves names: another spelling of an open path is the same file.
bool storage_path_already_open(MavoString* path, StorageData* storage) {
    for(StorageFile* entry = storage->files.head; entry; entry = entry->next) {
        if(storage->fs_api->common.equivalent_path(mavo_string_get_cstr(entry->path), mavo_string_get_cstr(path))) {
            return true;
        }
    }
    return false;
}

void storage_push_storage_file(File* file, MavoString* path, StorageData* storage) {
    StorageFile* entry = (StorageFile*)malloc(sizeof(StorageFile));
    entry->file = file;
    entry->file_data = NULL;
    entry->path = mavo_string_alloc();
    // The entry gets a string of its own, as the path has to last until the pop frees it.
    mavo_string_set(entry->path, path);
    entry->next = storage->files.head;
    storage->files.head = entry;
    uintptr_t identity = (uintptr_t)entry;
    // file_id has only 32 bits; a cut address could match the wrong entry, so a larger one stops
    // here.
    mavo_check(identity <= UINT32_MAX);
    file->file_id = (uint32_t)identity;
}

bool storage_pop_storage_file(File* file, StorageData* storage) {
    // link points at the pointer that leads to the entry, so the head and a middle entry are
    // unlinked in the same way.
    for(StorageFile** link = &storage->files.head; *link; link = &(*link)->next) {
        StorageFile* entry = *link;
        if(!storage_file_matches(entry, file)) continue;
        *link = entry->next;
        // Only the path and the entry are freed; file_data has to be released by its owner before
        // the pop.
        mavo_string_free(entry->path);
        free(entry);
        return true;
    }
    return false;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = storage_find_file(file, storage);
    // The File must have an entry: check with storage_has_file first where that is not certain.
    mavo_check(entry);
    entry->file_data = file_data;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = storage_find_file(file, storage);
    mavo_check(entry);
    return entry->file_data;
}

void storage_set_read_only(StorageData* storage, bool read_only) {
    storage->read_only = read_only;
}

bool storage_is_read_only(StorageData* storage) {
    return storage->read_only;
}
