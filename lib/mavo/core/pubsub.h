#pragma once

// A synchronous event hub: publish calls every subscriber on the publisher's thread, the most
// recent subscriber first.

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MavoPubSubCallback)(const void* message, void* context);

typedef struct MavoPubSub MavoPubSub;
typedef struct MavoPubSubSubscription MavoPubSubSubscription;

MavoPubSub* mavo_pubsub_alloc(void);
// The hub must have no subscribers left.
void mavo_pubsub_free(MavoPubSub* pubsub);
MavoPubSubSubscription* mavo_pubsub_subscribe(MavoPubSub* pubsub, MavoPubSubCallback callback, void* context);
void mavo_pubsub_unsubscribe(MavoPubSub* pubsub, MavoPubSubSubscription* subscription);
void mavo_pubsub_publish(MavoPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
