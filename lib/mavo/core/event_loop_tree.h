#pragma once

// The loop's index of subscriptions: a B+ tree from object address to subscription item, with up
// to four keys per node. Items sit in the leaves; inner nodes only route. An empty tree is all
// zero, so a zero-filled loop needs no set-up.

#include <stdbool.h>
#include <stdint.h>

#include "lib/mavo/core/event_loop_link.h"

#define MAVO_EVENT_LOOP_TREE_KEYS 4u
// Every node but the root keeps at least this many keys.
#define MAVO_EVENT_LOOP_TREE_MIN_KEYS 2u

typedef struct MavoEventLoopTreeNode {
    uint8_t count;
    bool leaf;
    uintptr_t keys[MAVO_EVENT_LOOP_TREE_KEYS];
    union {
        // Leaf: items[i] belongs to keys[i].
        MavoEventLoopItem* items[MAVO_EVENT_LOOP_TREE_KEYS];
        // Inner: children[i] holds keys below keys[i]; children[count] holds the rest.
        struct MavoEventLoopTreeNode* children[MAVO_EVENT_LOOP_TREE_KEYS + 1];
    };
} MavoEventLoopTreeNode;

typedef struct {
    MavoEventLoopTreeNode* root;
} MavoEventLoopTree;

// The item stored under the object, or none.
MavoEventLoopItem* mavo_event_loop_tree_get(const MavoEventLoopTree* tree, const void* object);

// Stores the item under the object; the object must not be there yet.
void mavo_event_loop_tree_insert(MavoEventLoopTree* tree, const void* object, MavoEventLoopItem* item);

// Removes the object's entry and returns its item, or none if it had no entry.
MavoEventLoopItem* mavo_event_loop_tree_remove(MavoEventLoopTree* tree, const void* object);

// Releases every node; the items themselves are not touched.
void mavo_event_loop_tree_reset(MavoEventLoopTree* tree);
