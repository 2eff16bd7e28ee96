/*
 * Keeps subscribers in a singly linked list guarded by one mutex. Subscribe pushes a node at the
 * head, unsubscribe unlinks and frees it, and publish walks the list with the mutex held
 * throughout. A callback must therefore not subscribe, unsubscribe or publish on the same hub: the
 * mutex is not recursive and the wait for it never ends.
 */
#include "lib/mavo/core/pubsub.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/mutex.h"

struct MavoPubSubSubscription {
    MavoPubSubCallback callback;
    void* callback_context;
    MavoPubSubSubscription* next;
};

struct MavoPubSub {
    MavoPubSubSubscription* items;
    MavoMutex* mutex;
};

static void pubsub_lock(MavoPubSub* pubsub) {
    mavo_check(mavo_mutex_acquire(pubsub->mutex, MavoWaitForever) == MavoStatusOk);
}

static void pubsub_unlock(MavoPubSub* pubsub) {
    mavo_check(mavo_mutex_release(pubsub->mutex) == MavoStatusOk);
}

// The list head is not set here; it starts empty because the heap hands out zeroed memory.
MavoPubSub* mavo_pubsub_alloc(void) {
    MavoPubSub* pubsub = (MavoPubSub*)malloc(sizeof(MavoPubSub));
    pubsub->mutex = mavo_mutex_alloc(MavoMutexTypeNormal);
    return pubsub;
}

void mavo_pubsub_free(MavoPubSub* pubsub) {
    mavo_check(pubsub);
    mavo_check(pubsub->items == NULL);
    mavo_mutex_free(pubsub->mutex);
    free(pubsub);
}

MavoPubSubSubscription* mavo_pubsub_subscribe(MavoPubSub* pubsub, MavoPubSubCallback callback, void* context) {
    mavo_check(pubsub);
    mavo_check(callback);
    pubsub_lock(pubsub);
    MavoPubSubSubscription* subscription = (MavoPubSubSubscription*)malloc(sizeof(MavoPubSubSubscription));
    subscription->callback = callback;
    subscription->callback_context = context;
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    pubsub_unlock(pubsub);
    return subscription;
}

// Waits for a running publish to finish, so the callback is no longer in use on return. The handle
// is freed and must not be used again.
void mavo_pubsub_unsubscribe(MavoPubSub* pubsub, MavoPubSubSubscription* subscription) {
    mavo_assert(pubsub);
    mavo_assert(subscription);
    pubsub_lock(pubsub);
    bool found = false;
    // Walking the links rather than the nodes lets the head be removed like any other node.
    for(MavoPubSubSubscription** link = &pubsub->items; *link; link = &(*link)->next) {
        if(*link == subscription) {
            *link = subscription->next;
            free(subscription);
            found = true;
            break;
        }
    }
    pubsub_unlock(pubsub);
    mavo_check(found);
}

void mavo_pubsub_publish(MavoPubSub* pubsub, void* message) {
    mavo_check(pubsub);
    pubsub_lock(pubsub);
    for(MavoPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
    pubsub_unlock(pubsub);
}
