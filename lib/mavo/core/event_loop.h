#pragma once

// The per-thread reactor of every service: a thread allocates a loop, subscribes the objects it
// consumes, optionally sets a tick, timers and a custom-event callback, and runs the loop, which
// sleeps until something happens and calls the callbacks on that same thread, one at a time.

#include <stdbool.h>
#include <stdint.h>

#include "lib/mavo/core/event_flag.h"
#include "lib/mavo/core/event_loop_link.h"
#include "lib/mavo/core/message_queue.h"
#include "lib/mavo/core/mutex.h"
#include "lib/mavo/core/semaphore.h"
#include "lib/mavo/core/stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MavoEventLoop MavoEventLoop;

typedef void (*MavoEventLoopEventCallback)(MavoEventLoopObject* object, void* context);
typedef void (*MavoEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*MavoEventLoopPendingCallback)(void* context);
typedef void (*MavoEventLoopTickCallback)(void* context);

// Owner: the calling thread.
MavoEventLoop* mavo_event_loop_alloc(void);
// Owner only; the loop must be stopped, with no running timer and nothing waiting.
void mavo_event_loop_free(MavoEventLoop* loop);

// Owner only; returns once the loop was stopped.
void mavo_event_loop_run(MavoEventLoop* loop);
// Any thread or interrupt.
void mavo_event_loop_stop(MavoEventLoop* loop);

// Owner only. `event` is In or Out, optionally with the Edge and Once flags. An object has at
// most one subscriber per direction in the whole system.
void mavo_event_loop_subscribe_message_queue(MavoEventLoop* loop, MavoMessageQueue* queue,
                                             MavoEventLoopEvent event,
                                             MavoEventLoopEventCallback callback, void* context);
void mavo_event_loop_subscribe_stream_buffer(MavoEventLoop* loop, MavoStreamBuffer* buffer,
                                             MavoEventLoopEvent event,
                                             MavoEventLoopEventCallback callback, void* context);
void mavo_event_loop_subscribe_semaphore(MavoEventLoop* loop, MavoSemaphore* semaphore,
                                         MavoEventLoopEvent event,
                                         MavoEventLoopEventCallback callback, void* context);
void mavo_event_loop_subscribe_mutex(MavoEventLoop* loop, MavoMutex* mutex, MavoEventLoopEvent event,
                                     MavoEventLoopEventCallback callback, void* context);
void mavo_event_loop_subscribe_event_flag(MavoEventLoop* loop, MavoEventFlag* flag,
                                          MavoEventLoopEvent event,
                                          MavoEventLoopEventCallback callback, void* context);
void mavo_event_loop_unsubscribe(MavoEventLoop* loop, MavoEventLoopObject* object);
bool mavo_event_loop_is_subscribed(MavoEventLoop* loop, MavoEventLoopObject* object);

// Any thread (not interrupts: it allocates). The callback runs on the loop's thread, oldest first.
void mavo_event_loop_pend_callback(MavoEventLoop* loop, MavoEventLoopPendingCallback callback,
                                   void* context);

// Owner only. Events raised before the callback was set are delivered right after.
void mavo_event_loop_set_custom_event_callback(MavoEventLoop* loop,
                                               MavoEventLoopCustomCallback callback, void* context);
// Any thread or interrupt; events raised between two deliveries arrive ORed.
void mavo_event_loop_set_custom_event(MavoEventLoop* loop, uint32_t events);

// Owner only. A callback needs a non-zero interval; no callback turns the tick off.
void mavo_event_loop_tick_set(MavoEventLoop* loop, uint32_t interval,
                              MavoEventLoopTickCallback callback, void* context);

#ifdef __cplusplus
}
#endif
