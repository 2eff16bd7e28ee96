/*
 * Connects kernel objects to event loops through subscription items. Each item is stored twice: in
 * its loop's tree, keyed by object, and in the object's link, in the slot for its direction. A
 * signal from any context looks up the slot, queues the item on the waiting list and raises the
 * Event bit; the owning thread then pops one item per pass and calls its callback. Critical
 * sections guard the slots and the waiting list, so signals can race with subscribing and
 * unsubscribing. An item that is unsubscribed while being processed is freed only afterwards.
 */
#include "lib/mavo/core/event_loop_i.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"

static MavoEventLoopItem* mavo_event_loop_item_alloc(MavoEventLoop* owner, const MavoEventLoopContract* contract,
                                                     MavoEventLoopObject* object, MavoEventLoopEvent event) {
    MavoEventLoopItem* item = (MavoEventLoopItem*)calloc(1, sizeof(MavoEventLoopItem));
    item->owner = owner;
    item->event = event;
    item->object = object;
    item->contract = contract;
    return item;
}

static void mavo_event_loop_item_set_callback(MavoEventLoopItem* item, MavoEventLoopEventCallback callback,
                                              void* context) {
    // Relies on the zeroed allocation; an item's callback is set once and not replaced.
    mavo_check(item->callback == NULL);
    item->callback = callback;
    item->callback_context = context;
}

// The list node itself records membership, so there is no separate flag to keep in step.
static bool mavo_event_loop_item_is_waiting(const MavoEventLoopItem* item) {
    return mavo_event_loop_list_node_is_linked(&item->waiting_list);
}

static void mavo_event_loop_item_free(MavoEventLoopItem* item) {
    // Freeing a linked item would leave the waiting list pointing at freed memory.
    mavo_check(!mavo_event_loop_item_is_waiting(item));
    free(item);
}

// The running callback's processing frees the item once it returns.
static void mavo_event_loop_item_free_later(MavoEventLoopItem* item) {
    mavo_check(!mavo_event_loop_item_is_waiting(item));
    // The null owner is the mark that process_event() turns into FreeLater, and that stops the
    // level check from touching the object again.
    item->owner = NULL;
}

// Queues the item on its loop's waiting list once, however often its object signals.
static void mavo_event_loop_item_notify(MavoEventLoopItem* item) {
    MAVO_CRITICAL_ENTER();
    // Copied inside the section, so that the notify after it does not need the item any more.
    MavoEventLoop* owner = item->owner;
    mavo_check(owner);
    if(!mavo_event_loop_item_is_waiting(item)) {
        mavo_event_loop_list_push_back(&owner->waiting_list, &item->waiting_list);
    }
    MAVO_CRITICAL_EXIT();
    mavo_event_loop_notify(owner, MavoEventLoopFlagEvent);
}

// Returns the slot's address so that callers can test, fill and clear it. The mask strips Edge and
// Once; what remains must be exactly one direction.
static MavoEventLoopItem** mavo_event_loop_link_slot(MavoEventLoopLink* link, MavoEventLoopEvent event) {
    mavo_check(link);
    switch(event & MavoEventLoopEventMask) {
    case MavoEventLoopEventIn:
        return &link->item_in;
    case MavoEventLoopEventOut:
        return &link->item_out;
    default:
        mavo_crash("Invalid event loop direction");
    }
}

void mavo_event_loop_link_notify(MavoEventLoopLink* link, MavoEventLoopEvent event) {
    mavo_check(link);
    // The section spans both the slot read and the queueing. Otherwise the owner could unsubscribe
    // and free the item between the two.
    MAVO_CRITICAL_ENTER();
    MavoEventLoopItem* item = NULL;
    if(event & MavoEventLoopEventIn) {
        item = link->item_in;
    } else if(event & MavoEventLoopEventOut) {
        item = link->item_out;
    } else {
        mavo_crash("Invalid event loop direction");
    }
    // Without a subscriber the signal is simply dropped; a later level subscription reads the
    // state for itself.
    if(item) mavo_event_loop_item_notify(item);
    MAVO_CRITICAL_EXIT();
}

static void mavo_event_loop_subscribe(MavoEventLoop* loop, const MavoEventLoopContract* contract,
                                      MavoEventLoopObject* object, MavoEventLoopEvent event,
                                      MavoEventLoopEventCallback callback, void* context) {
    mavo_event_loop_check_owner(loop);
    mavo_check(object);
    mavo_check(contract);
    mavo_check(callback);

    // One section covers the whole registration, so a signal cannot meet a half-registered item or
    // slip in between filling the slot and reading the level.
    MAVO_CRITICAL_ENTER();
    // The tree is keyed by object alone, so one loop cannot subscribe the same object for both In
    // and Out.
    mavo_check(mavo_event_loop_tree_get(&loop->tree, object) == NULL);
    MavoEventLoopItem* item = mavo_event_loop_item_alloc(loop, contract, object, event);
    mavo_event_loop_item_set_callback(item, callback, context);
    mavo_event_loop_tree_insert(&loop->tree, object, item);

    MavoEventLoopItem** slot = mavo_event_loop_link_slot(contract->get_link(object), event);
    // The slot belongs to the object, so this also catches a subscriber on another loop.
    mavo_check(*slot == NULL);
    *slot = item;

    // What arrived before the subscription is served on the first iteration.
    if(!(event & MavoEventLoopEventFlagEdge) && contract->get_level(object, event & MavoEventLoopEventMask)) {
        // Edge subscriptions skip this and hear only of signals that come later.
        mavo_event_loop_item_notify(item);
    }
    MAVO_CRITICAL_EXIT();
}

// Like the wrappers below, pairs the object with the contract for its type. The object travels on
// untyped, so a wrong contract would make get_link and get_level misread it.
void mavo_event_loop_subscribe_message_queue(MavoEventLoop* loop, MavoMessageQueue* queue,
                                             MavoEventLoopEvent event,
                                             MavoEventLoopEventCallback callback, void* context) {
    mavo_event_loop_subscribe(loop, &mavo_message_queue_event_loop_contract, queue, event, callback, context);
}

void mavo_event_loop_subscribe_stream_buffer(MavoEventLoop* loop, MavoStreamBuffer* buffer,
                                             MavoEventLoopEvent event,
                                             MavoEventLoopEventCallback callback, void* context) {
    mavo_event_loop_subscribe(loop, &mavo_stream_buffer_event_loop_contract, buffer, event, callback, context);
}

void mavo_event_loop_subscribe_semaphore(MavoEventLoop* loop, MavoSemaphore* semaphore,
                                         MavoEventLoopEvent event,
                                         MavoEventLoopEventCallback callback, void* context) {
    mavo_event_loop_subscribe(loop, &mavo_semaphore_event_loop_contract, semaphore, event, callback, context);
}

void mavo_event_loop_subscribe_mutex(MavoEventLoop* loop, MavoMutex* mutex, MavoEventLoopEvent event,
                                     MavoEventLoopEventCallback callback, void* context) {
    mavo_event_loop_subscribe(loop, &mavo_mutex_event_loop_contract, mutex, event, callback, context);
}

// The In level lasts until every bit is clear, so a level callback that clears nothing is called
// again on later iterations.
void mavo_event_loop_subscribe_event_flag(MavoEventLoop* loop, MavoEventFlag* flag,
                                          MavoEventLoopEvent event,
                                          MavoEventLoopEventCallback callback, void* context) {
    mavo_event_loop_subscribe(loop, &mavo_event_flag_event_loop_contract, flag, event, callback, context);
}

// Undoes the subscription in both places, tree and slot. Crashes if the object is not subscribed
// to this loop.
void mavo_event_loop_unsubscribe(MavoEventLoop* loop, MavoEventLoopObject* object) {
    mavo_event_loop_check_owner(loop);
    MAVO_CRITICAL_ENTER();
    MavoEventLoopItem* item = mavo_event_loop_tree_remove(&loop->tree, object);
    mavo_check(item);
    mavo_check(item->owner == loop);

    MavoEventLoopItem** slot = mavo_event_loop_link_slot(item->contract->get_link(object), item->event);
    mavo_check(*slot == item);
    *slot = NULL;

    // Must come before either way of freeing, as both check that the item is off the list.
    if(mavo_event_loop_item_is_waiting(item)) mavo_event_loop_list_unlink(&item->waiting_list);
    // The current item is still in use further up the call stack. Any other item, even one
    // unsubscribed from within a callback, is freed at once.
    if(loop->current_item == item) {
        mavo_event_loop_item_free_later(item);
    } else {
        mavo_event_loop_item_free(item);
    }
    MAVO_CRITICAL_EXIT();
}

// Already false inside a one-shot callback, unless that callback has subscribed the object again.
bool mavo_event_loop_is_subscribed(MavoEventLoop* loop, MavoEventLoopObject* object) {
    mavo_event_loop_check_owner(loop);
    return mavo_event_loop_tree_get(&loop->tree, object) != NULL;
}

static MavoEventLoopItem* mavo_event_loop_get_waiting_item(MavoEventLoop* loop) {
    MAVO_CRITICAL_ENTER();
    // Taken off the list before its callback runs, so a signal that arrives during the callback
    // can queue the item again.
    MavoEventLoopListNode* node = mavo_event_loop_list_pop_front(&loop->waiting_list);
    MAVO_CRITICAL_EXIT();
    return node ? MAVO_EVENT_LOOP_LIST_ENTRY(node, MavoEventLoopItem, waiting_list) : NULL;
}

// Calls while the level holds; Incomplete when it still holds afterwards.
static MavoEventLoopProcessStatus mavo_event_loop_process_level_event(MavoEventLoopItem* item) {
    MavoEventLoopEvent direction = item->event & MavoEventLoopEventMask;
    // The level is read afresh, because the object may have been drained since it signalled; the
    // callback is then skipped.
    if(!item->contract->get_level(item->object, direction)) return MavoEventLoopProcessStatusComplete;
    item->callback(item->object, item->callback_context);
    // The owner is tested before the object is touched, since the callback may have unsubscribed
    // and freed the object. The item itself is still valid here.
    bool still_subscribed = item->owner != NULL;
    if(still_subscribed && item->contract->get_level(item->object, direction)) {
        return MavoEventLoopProcessStatusIncomplete;
    }
    return MavoEventLoopProcessStatusComplete;
}

static MavoEventLoopProcessStatus mavo_event_loop_process_event(MavoEventLoop* loop, MavoEventLoopItem* item) {
    loop->current_item = item;
    // A one-shot subscription ends before its callback, which may subscribe the object anew;
    // being current, the item outlives the unsubscribe until its processing is over.
    if(item->event & MavoEventLoopEventFlagOnce) mavo_event_loop_unsubscribe(loop, item->object);

    MavoEventLoopProcessStatus status = MavoEventLoopProcessStatusComplete;
    if(item->event & MavoEventLoopEventFlagEdge) {
        // Signals that arrived while the item was queued have merged, so they lead to a single
        // callback.
        item->callback(item->object, item->callback_context);
    } else {
        status = mavo_event_loop_process_level_event(item);
    }

    loop->current_item = NULL;
    // A missing owner overrides the status, so an item marked for freeing is not queued again.
    return item->owner ? status : MavoEventLoopProcessStatusFreeLater;
}

// Keeps the Event flag raised while items wait, so the next one is served after the timers and
// the tick have had their turn.
static void mavo_event_loop_sync_flags(MavoEventLoop* loop) {
    MAVO_CRITICAL_ENTER();
    bool waiting = !mavo_event_loop_list_is_empty(&loop->waiting_list);
    MAVO_CRITICAL_EXIT();
    // The wait has already cleared the bit. With A and B queued under one wake-up, this pass
    // serves A and raises Event again, so the next wait returns at once and B is served.
    if(waiting) mavo_event_loop_notify(loop, MavoEventLoopFlagEvent);
}

void mavo_event_loop_process_waiting_list(MavoEventLoop* loop) {
    MavoEventLoopItem* item = mavo_event_loop_get_waiting_item(loop);
    // Can be empty, as a signal raises the bit even when its item is already queued, and
    // unsubscribing removes items without clearing the bit.
    if(!item) return;

    // Take a queue of three messages whose callback reads one at a time. The first two passes
    // leave messages behind and return Incomplete, so the item is queued again; the third empties
    // the queue and returns Complete.
    switch(mavo_event_loop_process_event(loop, item)) {
    case MavoEventLoopProcessStatusIncomplete:
        // To the back, so busy objects take turns.
        mavo_event_loop_item_notify(item);
        break;
    case MavoEventLoopProcessStatusFreeLater:
        // By now the item has left the tree, its slot and the waiting list, so this is the last
        // reference to it.
        mavo_event_loop_item_free(item);
        break;
    case MavoEventLoopProcessStatusComplete:
        break;
    }
    mavo_event_loop_sync_flags(loop);
}
