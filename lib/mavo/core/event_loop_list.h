#pragma once

// Intrusive doubly linked list around a sentinel. A node on a list always has both neighbours
// set, so a node with both links empty is on no list: that is how an item knows it is not waiting.

#include <stdbool.h>
#include <stddef.h>

typedef struct MavoEventLoopListNode {
    struct MavoEventLoopListNode* next;
    struct MavoEventLoopListNode* previous;
} MavoEventLoopListNode;

typedef struct {
    MavoEventLoopListNode sentinel;
} MavoEventLoopList;

// The record that embeds `node` as its field `member`.
#define MAVO_EVENT_LOOP_LIST_ENTRY(node, type, member) \
    ((type*)((char*)(node) - offsetof(type, member)))

static inline void mavo_event_loop_list_init(MavoEventLoopList* list) {
    list->sentinel.next = &list->sentinel;
    list->sentinel.previous = &list->sentinel;
}

static inline bool mavo_event_loop_list_is_empty(const MavoEventLoopList* list) {
    return list->sentinel.next == &list->sentinel;
}

static inline bool mavo_event_loop_list_node_is_linked(const MavoEventLoopListNode* node) {
    return node->next != NULL;
}

static inline MavoEventLoopListNode* mavo_event_loop_list_first(MavoEventLoopList* list) {
    return mavo_event_loop_list_is_empty(list) ? NULL : list->sentinel.next;
}

static inline MavoEventLoopListNode* mavo_event_loop_list_last(MavoEventLoopList* list) {
    return mavo_event_loop_list_is_empty(list) ? NULL : list->sentinel.previous;
}

// The node before `node`, or none at the front.
static inline MavoEventLoopListNode*
    mavo_event_loop_list_previous(MavoEventLoopList* list, MavoEventLoopListNode* node) {
    return node->previous == &list->sentinel ? NULL : node->previous;
}

static inline void
    mavo_event_loop_list_insert_after(MavoEventLoopListNode* position, MavoEventLoopListNode* node) {
    node->previous = position;
    node->next = position->next;
    position->next->previous = node;
    position->next = node;
}

static inline void mavo_event_loop_list_push_front(MavoEventLoopList* list, MavoEventLoopListNode* node) {
    mavo_event_loop_list_insert_after(&list->sentinel, node);
}

static inline void mavo_event_loop_list_push_back(MavoEventLoopList* list, MavoEventLoopListNode* node) {
    mavo_event_loop_list_insert_after(list->sentinel.previous, node);
}

// Takes the node off its list and leaves it empty.
static inline void mavo_event_loop_list_unlink(MavoEventLoopListNode* node) {
    node->previous->next = node->next;
    node->next->previous = node->previous;
    node->next = NULL;
    node->previous = NULL;
}

// Unlinks and returns the front node, or none when the list is empty.
static inline MavoEventLoopListNode* mavo_event_loop_list_pop_front(MavoEventLoopList* list) {
    MavoEventLoopListNode* node = mavo_event_loop_list_first(list);
    if(node) mavo_event_loop_list_unlink(node);
    return node;
}
