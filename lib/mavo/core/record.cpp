/*
 * Maps names to entries that each hold a data pointer, an event flag and a holder count. Open and
 * create may come in either order: whichever runs first makes the entry, and open then waits on
 * the flag that create sets. One mutex guards the map and the entries, but it is released before
 * open waits. The init function must run before any other call.
 */
#include "lib/mavo/core/record.h"

#include <stdlib.h>
#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/event_flag.h"
#include "lib/mavo/core/hash_map.h"
#include "lib/mavo/core/mutex.h"

namespace {

// Set once the record has been created; never cleared.
constexpr uint32_t kRecordReady = 1;
constexpr uint32_t kNameHashMultiplier = 0x811C9DC5U;

struct MavoRecordData {
    MavoEventFlag* flags;
    void* data;
    // Opens not yet closed, including those still waiting for the record to be created.
    size_t holders_count;
};

struct MavoRecord {
    MavoMutex* mutex;
    MavoHashMap* records;  // owned name to MavoRecordData
};

MavoRecord* mavo_record;

// Folds the upper half into the lower one, so that both affect the low bits. The name "A" gives
// 0x41, and an empty name gives 0.
uint32_t record_name_hash(uintptr_t key) {
    uint32_t hash = 0;
    for(const uint8_t* byte = (const uint8_t*)key; *byte; byte++) hash = (hash * kNameHashMultiplier) ^ *byte;
    return hash | (hash >> 16);
}

bool record_name_equal(uintptr_t a, uintptr_t b) {
    return strcmp((const char*)a, (const char*)b) == 0;
}

void record_lock(void) {
    mavo_check(mavo_mutex_acquire(mavo_record->mutex, MavoWaitForever) == MavoStatusOk);
}

void record_unlock(void) {
    mavo_check(mavo_mutex_release(mavo_record->mutex) == MavoStatusOk);
}

MavoRecordData* record_find(const char* name) {
    uintptr_t* slot = mavo_hash_map_get(mavo_record->records, (uintptr_t)name);
    return slot ? (MavoRecordData*)*slot : NULL;
}

// Called with the registry locked; the first mention of a name creates its entry.
MavoRecordData* record_get_or_create(const char* name) {
    MavoRecordData* record = record_find(name);
    if(!record) {
        record = (MavoRecordData*)malloc(sizeof(MavoRecordData));
        record->flags = mavo_event_flag_alloc();
        // The map keeps its own copy of the name, so the caller's string need not outlive the
        // call.
        mavo_hash_map_insert(mavo_record->records, (uintptr_t)strdup(name), (uintptr_t)record);
        record = record_find(name);
    }
    return record;
}

void record_check(const char* name) {
    mavo_check(mavo_record);
    mavo_check(name);
}

}  // namespace

void mavo_record_init(void) {
    mavo_record = (MavoRecord*)malloc(sizeof(MavoRecord));
    mavo_record->mutex = mavo_mutex_alloc(MavoMutexTypeNormal);
    mavo_record->records = mavo_hash_map_alloc(record_name_hash, record_name_equal);
}

void mavo_record_create(const char* name, void* data) {
    record_check(name);
    record_lock();
    MavoRecordData* record = record_get_or_create(name);
    // A name can carry one object at a time; it must be destroyed before it is created again.
    mavo_check(record->data == NULL);
    record->data = data;
    mavo_event_flag_set(record->flags, kRecordReady);
    record_unlock();
}

void* mavo_record_open(const char* name) {
    record_check(name);
    record_lock();
    MavoRecordData* record = record_get_or_create(name);
    // Counted before the wait, so destroy refuses the record from here until the matching close.
    record->holders_count++;
    record_unlock();
    // The lock is already released, as create needs it to set the flag. The flag is not cleared by
    // waiting, so later openers pass at once.
    uint32_t result = mavo_event_flag_wait(record->flags, kRecordReady, MavoFlagWaitAny | MavoFlagNoClear,
                                           MavoWaitForever);
    mavo_check(result == kRecordReady);
    return record->data;
}

void mavo_record_close(const char* name) {
    record_check(name);
    record_lock();
    MavoRecordData* record = record_find(name);
    mavo_check(record);
    record->holders_count--;
    record_unlock();
}

bool mavo_record_exists(const char* name) {
    record_check(name);
    record_lock();
    MavoRecordData* record = record_find(name);
    bool exists = record && record->data;
    record_unlock();
    return exists;
}

bool mavo_record_destroy(const char* name) {
    record_check(name);
    record_lock();
    MavoRecordData* record = record_find(name);
    bool destroyed = record && record->data && record->holders_count == 0;
    if(destroyed) {
        record->data = NULL;
        // The entry stays in the map with its flag cleared, so a later open waits for the next
        // create.
        mavo_event_flag_clear(record->flags, kRecordReady);
    }
    record_unlock();
    return destroyed;
}
