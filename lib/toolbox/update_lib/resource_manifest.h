#pragma once

// The text manifest of an installed resource set: one entry a line, readable in both directions.

#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "lib/mavo/core/mavo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RESOURCE_MANIFEST_HASH_SIZE 16

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    MavoString* name;
    uint32_t size;
    uint8_t hash[RESOURCE_MANIFEST_HASH_SIZE];
} ResourceManifestEntry;

typedef struct ResourceManifestReader ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
void resource_manifest_reader_free(ResourceManifestReader* reader);

bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename);
// The returned entry is the reader's own and valid until the next call; null at the end.
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader);
// The entry before the current position, which then stands at the start of that entry's line;
// null at the beginning.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader);
void resource_manifest_rewind(ResourceManifestReader* reader);
// True once a read or seek of the file failed; the reading then ended early.
bool resource_manifest_reader_failed(const ResourceManifestReader* reader);
// Positions the reader after the last line, to read backwards from there.
void resource_manifest_reader_seek_to_end(ResourceManifestReader* reader);

#ifdef __cplusplus
}
#endif
