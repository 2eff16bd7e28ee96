/*
 * Declares an opaque queue handle, the calls that move messages through it and the contract by
 * which an event loop watches it.
 */
#pragma once

// Message queues of fixed-size messages copied by value.

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MavoMessageQueue MavoMessageQueue;

// Both arguments must be nonzero and their product must fit 32 bits.
MavoMessageQueue* mavo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void mavo_message_queue_free(MavoMessageQueue* queue);
// With interrupts masked or inside one, timeout must be 0, for get as well.
MavoStatus mavo_message_queue_put(MavoMessageQueue* queue, const void* msg, uint32_t timeout);
MavoStatus mavo_message_queue_get(MavoMessageQueue* queue, void* msg, uint32_t timeout);
uint32_t mavo_message_queue_get_capacity(MavoMessageQueue* queue);
uint32_t mavo_message_queue_get_message_size(MavoMessageQueue* queue);
uint32_t mavo_message_queue_get_count(MavoMessageQueue* queue);
uint32_t mavo_message_queue_get_space(MavoMessageQueue* queue);
MavoStatus mavo_message_queue_reset(MavoMessageQueue* queue);

// In holds while messages wait, Out while slots are free.
extern const MavoEventLoopContract mavo_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
