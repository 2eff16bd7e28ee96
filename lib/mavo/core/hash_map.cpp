/*
 * Stores word pairs in separately allocated nodes, chained from an array of buckets. The caller's
 * hash picks the bucket and its comparison picks the node, so keys that compare equal must also
 * hash alike. Insert pushes at the head of a chain and may then double the array; removal never
 * shrinks it. Growth relinks nodes without reallocating them, so a value slot stays valid until
 * its key is removed or the map is freed.
 */
#include "lib/mavo/core/hash_map.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"

namespace {

constexpr size_t kInitialBuckets = 16;

}  // namespace

struct MavoHashMapNode {
    MavoHashMapNode* next;
    uintptr_t key;
    uintptr_t value;
};

struct MavoHashMap {
    MavoHashMapHash hash;
    MavoHashMapEqual equal;
    MavoHashMapNode** buckets;
    size_t bucket_count;
    size_t count;
};

// The mask replaces a modulo and works only while bucket_count is a power of two: with 16 buckets,
// hash 0x35 lands in bucket 5.
static MavoHashMapNode** hash_map_chain(const MavoHashMap* map, uintptr_t key) {
    return &map->buckets[map->hash(key) & (map->bucket_count - 1)];
}

// Doubles the buckets: each chain splits between bucket i and bucket i + the old count.
static void hash_map_grow(MavoHashMap* map) {
    size_t old_count = map->bucket_count;
    MavoHashMapNode** old_buckets = map->buckets;
    // Both fields must describe the new array before the loop, since hash_map_chain reads them.
    map->bucket_count = old_count * 2;
    map->buckets = (MavoHashMapNode**)calloc(map->bucket_count, sizeof(MavoHashMapNode*));
    for(size_t i = 0; i < old_count; i++) {
        MavoHashMapNode* node = old_buckets[i];
        while(node) {
            MavoHashMapNode* next = node->next;
            MavoHashMapNode** chain = hash_map_chain(map, node->key);
            node->next = *chain;
            *chain = node;
            node = next;
        }
    }
    free(old_buckets);
}

MavoHashMap* mavo_hash_map_alloc(MavoHashMapHash hash, MavoHashMapEqual equal) {
    mavo_check(hash && equal);
    // count is not set here; it starts at 0 because malloc returns zero-filled memory in this
    // program.
    MavoHashMap* map = (MavoHashMap*)malloc(sizeof(MavoHashMap));
    map->hash = hash;
    map->equal = equal;
    map->bucket_count = kInitialBuckets;
    map->buckets = (MavoHashMapNode**)calloc(map->bucket_count, sizeof(MavoHashMapNode*));
    return map;
}

void mavo_hash_map_free(MavoHashMap* map) {
    mavo_check(map);
    for(size_t i = 0; i < map->bucket_count; i++) {
        MavoHashMapNode* node = map->buckets[i];
        while(node) {
            MavoHashMapNode* next = node->next;
            free(node);
            node = next;
        }
    }
    free(map->buckets);
    free(map);
}

uintptr_t* mavo_hash_map_get(const MavoHashMap* map, uintptr_t key) {
    mavo_check(map);
    for(MavoHashMapNode* node = *hash_map_chain(map, key); node; node = node->next) {
        if(map->equal(node->key, key)) return &node->value;
    }
    return NULL;
}

uintptr_t* mavo_hash_map_insert(MavoHashMap* map, uintptr_t key, uintptr_t value) {
    // A duplicate key fails this check; to change a present value, write through the slot from
    // mavo_hash_map_get.
    mavo_check(map && !mavo_hash_map_get(map, key));
    MavoHashMapNode* node = (MavoHashMapNode*)malloc(sizeof(MavoHashMapNode));
    node->key = key;
    node->value = value;
    MavoHashMapNode** chain = hash_map_chain(map, key);
    node->next = *chain;
    *chain = node;
    map->count++;
    // With 16 buckets the limit is 16 * 2 / 3 = 10, so the eleventh entry doubles them to 32.
    if(map->count > map->bucket_count * 2 / 3) hash_map_grow(map);
    return &node->value;
}

bool mavo_hash_map_remove(MavoHashMap* map, uintptr_t key) {
    mavo_check(map);
    // link is the address of the pointer that leads to the node, so unlinking the head of a chain
    // needs no special case.
    for(MavoHashMapNode** link = hash_map_chain(map, key); *link; link = &(*link)->next) {
        MavoHashMapNode* node = *link;
        if(map->equal(node->key, key)) {
            *link = node->next;
            free(node);
            map->count--;
            return true;
        }
    }
    return false;
}

size_t mavo_hash_map_count(const MavoHashMap* map) {
    mavo_check(map);
    return map->count;
}

size_t mavo_hash_map_bucket_count(const MavoHashMap* map) {
    mavo_check(map);
    return map->bucket_count;
}

// The visitor must not insert or remove: node->next is read after it returns, and growth replaces
// the bucket array.
void mavo_hash_map_for_each(const MavoHashMap* map, MavoHashMapVisitor visitor, void* context) {
    mavo_check(map && visitor);
    for(size_t i = 0; i < map->bucket_count; i++) {
        for(MavoHashMapNode* node = map->buckets[i]; node; node = node->next) {
            visitor(node->key, node->value, context);
        }
    }
}
