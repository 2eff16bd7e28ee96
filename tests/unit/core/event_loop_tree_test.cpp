/*
 * Exercises an ordered tree that maps object addresses to event loop items, using invented
 * addresses and items, with std::map as the model of the right answer. Each test body runs through
 * run_on_thread, and the stop reason and crash message it returns are judged afterwards. During
 * the random test, check_tree hands the root to check_node, which descends recursively and reports
 * how many entries the leaves hold. Free heap is read before a tree is filled and again once it is
 * emptied, so a node that is not given back shows as a difference.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "lib/mavo/core/memmgr_heap.h"
#include "tests/unit/core/event_loop_fixture.h"

namespace {

using Reference = std::map<uintptr_t, MavoEventLoopItem*>;

MavoEventLoopItem* item_for(uintptr_t key) {
    return reinterpret_cast<MavoEventLoopItem*>(key * 3);
}

struct Bounds {
    uintptr_t low;   // every key is at least this
    uintptr_t high;  // and below this
};

// Checks node sizes, order, separator bounds and equal leaf depth; returns the entries seen.
size_t check_node(const MavoEventLoopTreeNode* node, bool is_root, Bounds bounds, int depth, int* leaf_depth) {
    // The root is exempt from the minimum, because a tree with few entries cannot fill it.
    if(!is_root) {
        EXPECT_GE(node->count, MAVO_EVENT_LOOP_TREE_MIN_KEYS);
    }
    EXPECT_LE(node->count, MAVO_EVENT_LOOP_TREE_KEYS);
    for(uint32_t index = 0; index < node->count; index++) {
        EXPECT_GE(node->keys[index], bounds.low);
        EXPECT_LT(node->keys[index], bounds.high);
        if(index > 0) {
            EXPECT_LT(node->keys[index - 1], node->keys[index]);
        }
    }
    if(node->leaf) {
        // A negative depth means no leaf has been reached yet, so the first leaf sets the depth
        // that the later ones must match.
        if(*leaf_depth < 0) *leaf_depth = depth;
        EXPECT_EQ(depth, *leaf_depth);
        for(uint32_t index = 0; index < node->count; index++) {
            EXPECT_EQ(node->items[index], item_for(node->keys[index]));
        }
        // Entries are counted in leaves alone; keys of inner nodes are separators and add nothing
        // to the total.
        return node->count;
    }
    EXPECT_GE(node->count, 1u);
    size_t entries = 0;
    // A node with count keys has count + 1 children, hence the <=. With keys 80 and 160 and bounds
    // 0 to 1000, the children get 0 to 80, 80 to 160 and 160 to 1000. A key equal to a separator
    // therefore belongs to the child on its right.
    for(uint32_t index = 0; index <= node->count; index++) {
        Bounds child = {index > 0 ? node->keys[index - 1] : bounds.low,
                        index < node->count ? node->keys[index] : bounds.high};
        entries += check_node(node->children[index], false, child, depth + 1, leaf_depth);
    }
    return entries;
}

// Compares the number of entries, not the keys themselves; a lost or foreign key shows up in the
// results of remove and get.
void check_tree(const MavoEventLoopTree& tree, const Reference& reference) {
    if(!tree.root) {
        EXPECT_TRUE(reference.empty());
        return;
    }
    int leaf_depth = -1;
    EXPECT_EQ(check_node(tree.root, true, {0, UINTPTR_MAX}, 0, &leaf_depth), reference.size());
}

}  // namespace

// Random inserts and removals over small and large key ranges (dense ranges force merges and
// borrows, sparse ones deep splits), checked against std::map after every step.
TEST(EventLoopTree, MatchesAnOrderedMapThroughRandomInsertsAndRemovals) {
    auto result = run_on_thread([] {
        // The fixed seed repeats the same sequence on each run, so a failing step can be
        // reproduced.
        std::mt19937 random(7);
        for(uintptr_t key_range : {6u, 40u, 400u}) {
            size_t free_before = xPortGetFreeHeapSize();
            MavoEventLoopTree tree = {};
            Reference reference;
            // Stops at the first failure, since a damaged tree would fail again at each later
            // step.
            for(int step = 0; step < 3000 && !testing::Test::HasFailure(); step++) {
                // Yields multiples of 8 starting at 8: range 6 gives 8 to 48, so keys repeat often
                // and the tree stays small.
                uintptr_t key = 8 * (1 + random() % key_range);
                const void* object = reinterpret_cast<const void*>(key);
                if(random() % 2) {
                    // Inserting a key that is already present fails a check and halts the run, so
                    // such steps are skipped.
                    if(reference.count(key)) continue;
                    mavo_event_loop_tree_insert(&tree, object, item_for(key));
                    reference[key] = item_for(key);
                } else {
                    // Counts first because reference[key] would add a null entry for a missing
                    // key. Removing an absent key must return null.
                    MavoEventLoopItem* expected = reference.count(key) ? reference[key] : nullptr;
                    EXPECT_EQ(mavo_event_loop_tree_remove(&tree, object), expected) << "key " << key;
                    reference.erase(key);
                }
                check_tree(tree, reference);
            }
            for(const auto& [key, item] : reference) {
                EXPECT_EQ(mavo_event_loop_tree_get(&tree, reinterpret_cast<const void*>(key)), item);
            }
            // 3 is no multiple of 8 and so cannot be in the tree.
            EXPECT_EQ(mavo_event_loop_tree_get(&tree, reinterpret_cast<const void*>(3)), nullptr);
            // Emptying by removal gives every node back.
            for(const auto& [key, item] : reference) {
                // The reference is left unchanged here, which keeps the loop's iterator valid
                // while the tree shrinks in ascending key order.
                EXPECT_EQ(mavo_event_loop_tree_remove(&tree, reinterpret_cast<const void*>(key)), item);
            }
            EXPECT_EQ(tree.root, nullptr);
            EXPECT_EQ(xPortGetFreeHeapSize(), free_before) << "range " << key_range;
        }
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

TEST(EventLoopTree, ResetReleasesEveryNode) {
    auto result = run_on_thread([] {
        size_t free_before = xPortGetFreeHeapSize();
        MavoEventLoopTree tree = {};
        for(uintptr_t key = 8; key <= 8 * 100; key += 8) {
            mavo_event_loop_tree_insert(&tree, reinterpret_cast<const void*>(key), item_for(key));
        }
        // Shows that the 100 inserts did take heap; without this, the equality after the reset
        // could hold for a tree that allocated nothing.
        EXPECT_LT(xPortGetFreeHeapSize(), free_before);
        mavo_event_loop_tree_reset(&tree);
        EXPECT_EQ(tree.root, nullptr);
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

TEST(EventLoopTree, InsertingAKeyTwiceIsACheckFailure) {
    auto result = run_on_thread([] {
        MavoEventLoopTree tree = {};
        mavo_event_loop_tree_insert(&tree, reinterpret_cast<const void*>(8), item_for(8));
        // The second insert must halt the run, even though the item is the same as the first.
        mavo_event_loop_tree_insert(&tree, reinterpret_cast<const void*>(8), item_for(8));
    });
    EXPECT_TRUE(result.halted()) << twin::stop_name(result.stop);
    EXPECT_EQ(result.crash_message, "mavo_check failed");
}
