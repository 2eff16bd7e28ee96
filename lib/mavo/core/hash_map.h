#pragma once

// A hash map with separate chaining over a power-of-two number of buckets, doubling when the
// entries exceed two thirds of the buckets. Keys and values are plain words; the caller gives
// the hash and the key comparison.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*MavoHashMapHash)(uintptr_t key);
typedef bool (*MavoHashMapEqual)(uintptr_t a, uintptr_t b);
typedef void (*MavoHashMapVisitor)(uintptr_t key, uintptr_t value, void* context);

typedef struct MavoHashMap MavoHashMap;

MavoHashMap* mavo_hash_map_alloc(MavoHashMapHash hash, MavoHashMapEqual equal);
// Frees the map's own memory; keys and values stay the caller's.
void mavo_hash_map_free(MavoHashMap* map);
// The value slot of key, or NULL.
uintptr_t* mavo_hash_map_get(const MavoHashMap* map, uintptr_t key);
// Adds key (which must be absent) and returns its value slot.
uintptr_t* mavo_hash_map_insert(MavoHashMap* map, uintptr_t key, uintptr_t value);
// Removes key; returns false when it was absent.
bool mavo_hash_map_remove(MavoHashMap* map, uintptr_t key);
size_t mavo_hash_map_count(const MavoHashMap* map);
size_t mavo_hash_map_bucket_count(const MavoHashMap* map);
void mavo_hash_map_for_each(const MavoHashMap* map, MavoHashMapVisitor visitor, void* context);

#ifdef __cplusplus
}
#endif
