/*
 * Joins a kernel queue, its message storage and an event loop link in one heap block, usable from
 * threads, interrupts and an event loop. Put and get share one transfer function, which picks the
 * thread or interrupt kernel call by context and notifies the link once the call succeeds. An
 * event loop reaches the same object through the contract at the end, whose level check is
 * computed from the current count and free space. The link must be empty again before the queue is
 * freed.
 */
#include "lib/mavo/core/message_queue.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "platform/kernel/rtos.h"

// The message storage follows the object in the same block.
struct MavoMessageQueue {
    RtosQueue container;
    MavoEventLoopLink event_loop_link;
};

// Adding 1 to the typed pointer skips the whole object, so the storage starts at the first byte
// after it.
static uint8_t* message_queue_storage(MavoMessageQueue* queue) {
    return (uint8_t*)(queue + 1);
}

// Neither the link nor its items are set here, so the checks in free rely on malloc returning
// zeroed memory.
MavoMessageQueue* mavo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    mavo_check(!mavo_kernel_is_irq_or_masked());
    mavo_check(msg_count != 0 && msg_size != 0);
    uint32_t storage_size;
    // The product must fit 32 bits: 10 messages of 12 bytes need 120, while 0x10000 of 0x10000
    // bytes would wrap to 0 and stops here instead.
    mavo_check(!__builtin_mul_overflow(msg_count, msg_size, &storage_size));
    MavoMessageQueue* queue = (MavoMessageQueue*)malloc(sizeof(MavoMessageQueue) + storage_size);
    rtos_queue_create_static(msg_count, msg_size, message_queue_storage(queue), &queue->container);
    return queue;
}

// An event loop must have let go of both directions first, since it would otherwise keep a link
// into freed memory. The storage goes with the object.
void mavo_message_queue_free(MavoMessageQueue* queue) {
    mavo_check(!mavo_kernel_is_irq_or_masked());
    mavo_check(queue);
    mavo_check(queue->event_loop_link.item_in == NULL);
    mavo_check(queue->event_loop_link.item_out == NULL);
    rtos_queue_delete(&queue->container);
    free(queue);
}

// Both directions share the rules; only the kernel calls and the notification differ.
struct MessageQueueTransfer {
    int (*thread)(RtosQueueHandle queue, void* msg, RtosTick timeout);
    int (*isr)(RtosQueueHandle queue, void* msg, int* woken);
    MavoEventLoopEvent event;
};

// Gives send the same signature as receive, so that both directions fit the transfer table.
static int message_queue_send(RtosQueueHandle queue, void* msg, RtosTick timeout) {
    return rtos_queue_send(queue, msg, timeout);
}

static int message_queue_send_from_isr(RtosQueueHandle queue, void* msg, int* woken) {
    return rtos_queue_send_from_isr(queue, msg, woken);
}

static const MessageQueueTransfer message_queue_put_transfer = {
    message_queue_send, message_queue_send_from_isr, MavoEventLoopEventIn};
static const MessageQueueTransfer message_queue_get_transfer = {
    rtos_queue_receive, rtos_queue_receive_from_isr, MavoEventLoopEventOut};

// A null queue stops the firmware, while a null message is only reported as a parameter error.
static MavoStatus message_queue_transfer(MavoMessageQueue* queue, void* msg, uint32_t timeout,
                                         const MessageQueueTransfer& transfer) {
    mavo_check(queue);
    if(!msg) return MavoStatusErrorParameter;
    if(mavo_kernel_is_irq_or_masked()) {
        // An interrupt cannot block, so any wait is refused before the queue is touched.
        if(timeout != 0) return MavoStatusErrorParameter;
        int woken = 0;
        if(!transfer.isr(&queue->container, msg, &woken)) return MavoStatusErrorResource;
        rtos_yield_from_isr(woken);
    } else if(!transfer.thread(&queue->container, msg, timeout)) {
        // A failed call without a wait means the queue was full or empty at that moment; with a
        // wait, the time ran out.
        return timeout ? MavoStatusErrorTimeout : MavoStatusErrorResource;
    }
    mavo_event_loop_link_notify(&queue->event_loop_link, transfer.event);
    return MavoStatusOk;
}

MavoStatus mavo_message_queue_put(MavoMessageQueue* queue, const void* msg, uint32_t timeout) {
    return message_queue_transfer(queue, (void*)msg, timeout, message_queue_put_transfer);
}

MavoStatus mavo_message_queue_get(MavoMessageQueue* queue, void* msg, uint32_t timeout) {
    return message_queue_transfer(queue, msg, timeout, message_queue_get_transfer);
}

uint32_t mavo_message_queue_get_capacity(MavoMessageQueue* queue) {
    mavo_check(queue);
    return rtos_queue_length(&queue->container);
}

uint32_t mavo_message_queue_get_message_size(MavoMessageQueue* queue) {
    mavo_check(queue);
    return queue->container.item_size;
}

uint32_t mavo_message_queue_get_count(MavoMessageQueue* queue) {
    mavo_check(queue);
    return mavo_kernel_is_irq_or_masked() ? rtos_queue_messages_waiting_from_isr(&queue->container)
                                          : rtos_queue_messages_waiting(&queue->container);
}

uint32_t mavo_message_queue_get_space(MavoMessageQueue* queue) {
    mavo_check(queue);
    if(!mavo_kernel_is_irq_or_masked()) return rtos_queue_spaces_available(&queue->container);
    // With interrupts masked, the count cannot change during the subtraction: a length of 8 with 3
    // waiting gives 5.
    uint32_t mask = rtos_irq_mask_set();
    uint32_t space = rtos_queue_length(&queue->container) - rtos_queue_messages_waiting_from_isr(&queue->container);
    rtos_irq_mask_clear(mask);
    return space;
}

MavoStatus mavo_message_queue_reset(MavoMessageQueue* queue) {
    mavo_check(queue);
    if(mavo_kernel_is_irq_or_masked()) return MavoStatusErrorISR;
    rtos_queue_reset(&queue->container);
    // Dropping the messages frees slots, so only Out is notified.
    mavo_event_loop_link_notify(&queue->event_loop_link, MavoEventLoopEventOut);
    return MavoStatusOk;
}

static MavoEventLoopLink* message_queue_event_loop_get_link(MavoEventLoopObject* object) {
    mavo_assert(object);
    return &((MavoMessageQueue*)object)->event_loop_link;
}

// Both levels can hold at once: a queue of 4 with 1 message waiting is ready for In and for Out.
static bool message_queue_event_loop_get_level(MavoEventLoopObject* object, MavoEventLoopEvent event) {
    mavo_assert(object);
    MavoMessageQueue* queue = (MavoMessageQueue*)object;
    if(event == MavoEventLoopEventIn) return mavo_message_queue_get_count(queue) > 0;
    if(event == MavoEventLoopEventOut) return mavo_message_queue_get_space(queue) > 0;
    mavo_crash();
}

const MavoEventLoopContract mavo_message_queue_event_loop_contract = {
    .get_link = message_queue_event_loop_get_link,
    .get_level = message_queue_event_loop_get_level,
};
