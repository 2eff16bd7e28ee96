/*
 * Keeps circular doubly linked lists whose nodes sit inside their owners, so no call allocates.
 * The head is a sentinel that links to itself when the list is empty, which spares linking and
 * unlinking any end cases. A null next pointer marks a node as off every list.
 */
#include "platform/kernel/kernel_internal.h"

void kernel_list_init(RtosList* list) {
    list->head.next = &list->head;
    list->head.prev = &list->head;
    list->head.list = nullptr;
    list->head.item = nullptr;
    list->count = 0;
}

static void insert_before(RtosListNode* position, RtosListNode* node) {
    node->next = position;
    node->prev = position->prev;
    position->prev->next = node;
    position->prev = node;
}

void kernel_list_append(RtosList* list, RtosListNode* node) {
    insert_before(&list->head, node);
    list->count++;
    node->list = list;
}

void kernel_list_insert_sorted(RtosList* list, RtosListNode* node) {
    // Equal keys are passed over, so nodes of one key stay first come, first served.
    RtosListNode* position = list->head.next;
    while(position != &list->head && position->key <= node->key) position = position->next;
    insert_before(position, node);
    list->count++;
    node->list = list;
}

void kernel_list_remove(RtosListNode* node) {
    // A node on no list is left alone, so callers need not check first.
    if(!node->next) return;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    static_cast<RtosList*>(node->list)->count--;
    node->next = nullptr;
    node->prev = nullptr;
    node->list = nullptr;
}

bool kernel_list_contains(const RtosListNode* node) {
    return node->next != nullptr;
}

RtosListNode* kernel_list_first(RtosList* list) {
    return list->count ? list->head.next : nullptr;
}
