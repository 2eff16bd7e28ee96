/*
 * Maps object addresses to subscription items in a balanced tree. Lookups descend through the
 * inner nodes to one leaf. An insertion that overfills a node splits it and hands the new sibling
 * up to the parent, possibly as far as a new root; a removal that leaves a node too small borrows
 * from a sibling or merges with it on the way back up. Because height changes only at the root,
 * all leaves stay at the same depth.
 */
#include "lib/mavo/core/event_loop_tree.h"

#include <stdlib.h>
#include <string.h>

#include "lib/mavo/core/check.h"

typedef MavoEventLoopTreeNode Node;

// A node that split while taking a new entry: its new right sibling and the smallest key there.
typedef struct {
    Node* right;
    uintptr_t key;
} Split;

// The address serves purely as a number for ordering; the object behind it is not read.
static uintptr_t tree_key(const void* object) {
    return (uintptr_t)object;
}

static Node* node_alloc(bool leaf) {
    Node* node = (Node*)calloc(1, sizeof(Node));
    node->leaf = leaf;
    return node;
}

// Leaf: index of the first key not below `key`.
static uint32_t leaf_position(const Node* node, uintptr_t key) {
    // In keys 10, 20, 30 the key 20 gives 1 and 35 gives 3, which equals count. Callers must
    // therefore test the index against count before reading the key there.
    uint32_t index = 0;
    while(index < node->count && node->keys[index] < key) index++;
    return index;
}

// Inner: index of the child whose range holds `key`.
static uint32_t child_position(const Node* node, uintptr_t key) {
    // A key equal to a separator goes right, since a leaf split uses the right half's first key as
    // separator. With separators 20 and 40, key 5 gives child 0, 20 gives child 1 and 50 gives
    // child 2.
    uint32_t index = 0;
    while(index < node->count && node->keys[index] <= key) index++;
    return index;
}

static const Node* find_leaf(const Node* node, uintptr_t key) {
    while(node && !node->leaf) node = node->children[child_position(node, key)];
    return node;
}

MavoEventLoopItem* mavo_event_loop_tree_get(const MavoEventLoopTree* tree, const void* object) {
    mavo_check(tree);
    uintptr_t key = tree_key(object);
    const Node* leaf = find_leaf(tree->root, key);
    if(!leaf) return NULL;
    uint32_t index = leaf_position(leaf, key);
    // The bounds test comes first because the position may be one past the last key.
    return index < leaf->count && leaf->keys[index] == key ? leaf->items[index] : NULL;
}

static Split leaf_insert(Node* leaf, uint32_t index, uintptr_t key, MavoEventLoopItem* item) {
    // Lay the five entries out in order, then share them between the two halves.
    uintptr_t keys[MAVO_EVENT_LOOP_TREE_KEYS + 1];
    MavoEventLoopItem* items[MAVO_EVENT_LOOP_TREE_KEYS + 1];
    uint32_t count = leaf->count;
    memcpy(keys, leaf->keys, index * sizeof(keys[0]));
    memcpy(items, leaf->items, index * sizeof(items[0]));
    keys[index] = key;
    items[index] = item;
    memcpy(&keys[index + 1], &leaf->keys[index], (count - index) * sizeof(keys[0]));
    memcpy(&items[index + 1], &leaf->items[index], (count - index) * sizeof(items[0]));
    count++;

    // A null right sibling tells the caller that the entry fitted and nothing has to be added
    // above.
    Split split = {NULL, 0};
    uint32_t left_count = count;
    if(count > MAVO_EVENT_LOOP_TREE_KEYS) {
        // Adding 25 to 10, 20, 30, 40 keeps 10, 20, 25 on the left and moves 30, 40 to the right,
        // with 30 as separator. The leaf keeps its copy of 30, as items live only in leaves, and
        // both halves meet the minimum.
        left_count = (count + 1) / 2;
        split.right = node_alloc(true);
        split.right->count = (uint8_t)(count - left_count);
        memcpy(split.right->keys, &keys[left_count], split.right->count * sizeof(keys[0]));
        memcpy(split.right->items, &items[left_count], split.right->count * sizeof(items[0]));
        split.key = split.right->keys[0];
    }
    leaf->count = (uint8_t)left_count;
    memcpy(leaf->keys, keys, left_count * sizeof(keys[0]));
    memcpy(leaf->items, items, left_count * sizeof(items[0]));
    return split;
}

// Puts the separator `key` at `index` with `child` to its right.
static Split inner_insert(Node* node, uint32_t index, uintptr_t key, Node* child) {
    uintptr_t keys[MAVO_EVENT_LOOP_TREE_KEYS + 1];
    Node* children[MAVO_EVENT_LOOP_TREE_KEYS + 2];
    uint32_t count = node->count;
    memcpy(keys, node->keys, index * sizeof(keys[0]));
    keys[index] = key;
    memcpy(&keys[index + 1], &node->keys[index], (count - index) * sizeof(keys[0]));
    // The child at index is the one that split and stays in place as the left half, so index + 1
    // children are copied before the new one goes in.
    memcpy(children, node->children, (index + 1) * sizeof(children[0]));
    children[index + 1] = child;
    memcpy(&children[index + 2], &node->children[index + 1], (count - index) * sizeof(children[0]));
    count++;

    Split split = {NULL, 0};
    uint32_t left_count = count;
    if(count > MAVO_EVENT_LOOP_TREE_KEYS) {
        // The middle key moves up; it stays in neither half.
        left_count = count / 2;
        // With five keys and six children, the left half keeps keys 0 and 1 with children 0 to 2,
        // key 2 goes up, and the right half takes keys 3 and 4 with children 3 to 5.
        split.key = keys[left_count];
        split.right = node_alloc(false);
        split.right->count = (uint8_t)(count - left_count - 1);
        memcpy(split.right->keys, &keys[left_count + 1], split.right->count * sizeof(keys[0]));
        memcpy(split.right->children, &children[left_count + 1],
               (split.right->count + 1u) * sizeof(children[0]));
    }
    node->count = (uint8_t)left_count;
    memcpy(node->keys, keys, left_count * sizeof(keys[0]));
    memcpy(node->children, children, (left_count + 1) * sizeof(children[0]));
    return split;
}

static Split node_insert(Node* node, uintptr_t key, MavoEventLoopItem* item) {
    if(node->leaf) {
        uint32_t index = leaf_position(node, key);
        // A duplicate stops here, before the leaf is touched.
        mavo_check(index == node->count || node->keys[index] != key);
        return leaf_insert(node, index, key, item);
    }
    uint32_t index = child_position(node, key);
    Split below = node_insert(node->children[index], key, item);
    // No split below means that this node's keys and children stay as they are; the empty result
    // is passed on up.
    if(!below.right) return below;
    return inner_insert(node, index, below.key, below.right);
}

void mavo_event_loop_tree_insert(MavoEventLoopTree* tree, const void* object, MavoEventLoopItem* item) {
    mavo_check(tree);
    if(!tree->root) tree->root = node_alloc(true);
    Split split = node_insert(tree->root, tree_key(object), item);
    if(!split.right) return;
    // The old root has split, so a new one goes above both halves. This is where the tree grows
    // taller, and why a root may hold a single key.
    Node* root = node_alloc(false);
    root->count = 1;
    root->keys[0] = split.key;
    root->children[0] = tree->root;
    root->children[1] = split.right;
    tree->root = root;
}

static void remove_key_at(Node* node, uint32_t index) {
    // Counts the keys behind the removed one: with four keys and index 1, two move down.
    uint32_t tail = node->count - index - 1u;
    memmove(&node->keys[index], &node->keys[index + 1], tail * sizeof(node->keys[0]));
    if(node->leaf) {
        memmove(&node->items[index], &node->items[index + 1], tail * sizeof(node->items[0]));
    } else {
        // The child right of the key goes with it.
        memmove(&node->children[index + 1], &node->children[index + 2], tail * sizeof(node->children[0]));
    }
    node->count--;
}

// Moves the last entry of children[index - 1] into children[index].
static void borrow_from_left(Node* parent, uint32_t index) {
    Node* left = parent->children[index - 1];
    Node* child = parent->children[index];
    memmove(&child->keys[1], &child->keys[0], child->count * sizeof(child->keys[0]));
    if(child->leaf) {
        memmove(&child->items[1], &child->items[0], child->count * sizeof(child->items[0]));
        child->keys[0] = left->keys[left->count - 1];
        child->items[0] = left->items[left->count - 1];
        // The entry just moved is now the child's smallest, so it becomes the separator that
        // routes to this child.
        parent->keys[index - 1] = child->keys[0];
    } else {
        memmove(&child->children[1], &child->children[0], (child->count + 1u) * sizeof(child->children[0]));
        // Inner keys rotate through the parent. With left 10, 20, 30, separator 40 and child 50,
        // the child becomes 40, 50, the separator 30, and left keeps 10, 20. The left node's last
        // child moves along with them.
        child->keys[0] = parent->keys[index - 1];
        child->children[0] = left->children[left->count];
        parent->keys[index - 1] = left->keys[left->count - 1];
    }
    child->count++;
    left->count--;
}

// Moves the first entry of children[index + 1] into children[index].
static void borrow_from_right(Node* parent, uint32_t index) {
    Node* child = parent->children[index];
    Node* right = parent->children[index + 1];
    if(child->leaf) {
        child->keys[child->count] = right->keys[0];
        child->items[child->count] = right->items[0];
        memmove(&right->items[0], &right->items[1], (right->count - 1u) * sizeof(right->items[0]));
    } else {
        // The mirrored rotation: the separator comes down to the end of the child, the right
        // node's first key replaces it, and that node's first child moves over.
        child->keys[child->count] = parent->keys[index];
        child->children[child->count + 1] = right->children[0];
        parent->keys[index] = right->keys[0];
        memmove(&right->children[0], &right->children[1], right->count * sizeof(right->children[0]));
    }
    memmove(&right->keys[0], &right->keys[1], (right->count - 1u) * sizeof(right->keys[0]));
    child->count++;
    right->count--;
    // For leaves the separator must be the right leaf's new first key, which is in place only
    // after the shift above.
    if(child->leaf) parent->keys[index] = right->keys[0];
}

// Joins children[index + 1] into children[index] and drops the separator between them.
static void merge_children(Node* parent, uint32_t index) {
    // One of the two has a single key left and the other exactly the minimum of two, so the result
    // fits: three keys for leaves, and four for inner nodes, which also take in the separator.
    Node* left = parent->children[index];
    Node* right = parent->children[index + 1];
    if(left->leaf) {
        memcpy(&left->keys[left->count], right->keys, right->count * sizeof(right->keys[0]));
        memcpy(&left->items[left->count], right->items, right->count * sizeof(right->items[0]));
        left->count = (uint8_t)(left->count + right->count);
    } else {
        // The separator has to come down, as it divides the left node's last child from the right
        // node's first child once they are neighbours.
        left->keys[left->count] = parent->keys[index];
        memcpy(&left->keys[left->count + 1], right->keys, right->count * sizeof(right->keys[0]));
        memcpy(&left->children[left->count + 1], right->children,
               (right->count + 1u) * sizeof(right->children[0]));
        left->count = (uint8_t)(left->count + 1 + right->count);
    }
    free(right);
    remove_key_at(parent, index);
}

// Brings children[index], which fell below the minimum, back to it.
static void rebalance_child(Node* parent, uint32_t index) {
    // A parent with count keys has count + 1 children, so index == count is the rightmost. An
    // inner node has at least one key here, so at least one sibling exists.
    bool has_left = index > 0;
    bool has_right = index < parent->count;
    if(has_left && parent->children[index - 1]->count > MAVO_EVENT_LOOP_TREE_MIN_KEYS) {
        borrow_from_left(parent, index);
    } else if(has_right && parent->children[index + 1]->count > MAVO_EVENT_LOOP_TREE_MIN_KEYS) {
        borrow_from_right(parent, index);
    } else {
        // Merging always names the left node of the pair, so the child itself is absorbed when it
        // has a left sibling.
        merge_children(parent, has_left ? index - 1 : index);
    }
}

static MavoEventLoopItem* node_remove(Node* node, uintptr_t key) {
    if(node->leaf) {
        uint32_t index = leaf_position(node, key);
        if(index == node->count || node->keys[index] != key) return NULL;
        MavoEventLoopItem* item = node->items[index];
        // A separator above may still equal the removed key. It goes on routing correctly, because
        // the keys left of it are still smaller and those right of it are not.
        remove_key_at(node, index);
        return item;
    }
    uint32_t index = child_position(node, key);
    MavoEventLoopItem* item = node_remove(node->children[index], key);
    // A merge takes a key from this node, which may then fall below the minimum itself; the caller
    // one level up makes the same test, and the root is settled after the recursion.
    if(item && node->children[index]->count < MAVO_EVENT_LOOP_TREE_MIN_KEYS) rebalance_child(node, index);
    return item;
}

MavoEventLoopItem* mavo_event_loop_tree_remove(MavoEventLoopTree* tree, const void* object) {
    mavo_check(tree);
    Node* root = tree->root;
    if(!root) return NULL;
    MavoEventLoopItem* item = node_remove(root, tree_key(object));
    // The root is exempt from the minimum, so it is replaced only at zero keys. For an inner root
    // this happens when its last two children merge, and the tree loses one level.
    if(root->count == 0) {
        // An inner root left with one child hands over to it; an empty leaf root goes.
        tree->root = root->leaf ? NULL : root->children[0];
        free(root);
    }
    return item;
}

static void node_free(Node* node) {
    if(!node->leaf) {
        // The bound is inclusive because there is one child more than there are keys. Children go
        // first, since their pointers are stored in this node.
        for(uint32_t index = 0; index <= node->count; index++) node_free(node->children[index]);
    }
    free(node);
}

void mavo_event_loop_tree_reset(MavoEventLoopTree* tree) {
    mavo_check(tree);
    if(tree->root) node_free(tree->root);
    // Leaves a valid empty tree, so later lookups find nothing and an insertion starts with a new
    // leaf.
    tree->root = NULL;
}
