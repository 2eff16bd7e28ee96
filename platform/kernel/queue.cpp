// Queues, and the semaphores and mutexes built on the same record (a semaphore is a queue of
// empty items; a mutex is a binary semaphore with a holder).

#include <string.h>

#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/rtos_port.h"

namespace {

bool is_mutex(const RtosQueue* queue) {
    return queue->type == RtosQueueTypeMutex || queue->type == RtosQueueTypeRecursiveMutex;
}

// Storage may be null only when item_size is 0, as for semaphores and mutexes. The lists are set
// up after the memset because an empty list head points to itself and is not all zeros.
RtosQueue* create(RtosQueue* queue, uint32_t length, uint32_t item_size, uint8_t* storage,
                  RtosQueueType type) {
    RTOS_ASSERT(queue && length > 0 && (item_size == 0 || storage));
    memset(queue, 0, sizeof(*queue));
    kernel_list_init(&queue->senders);
    kernel_list_init(&queue->receivers);
    queue->length = length;
    queue->item_size = item_size;
    queue->storage = storage;
    queue->type = type;
    return queue;
}

// Puts one item; returns true if a woken receiver outranks the running task.
bool put(RtosQueue* queue, const void* item) {
    // Items are copied into a ring: with length 4, a write at index 3 moves the index on to 0.
    // With an item size of 0 only the count changes.
    if(queue->item_size) {
        memcpy(queue->storage + queue->write_index * queue->item_size, item, queue->item_size);
        queue->write_index = (queue->write_index + 1) % queue->length;
    }
    bool preempt = false;
    // The giver drops its inherited priority before a waiter is woken, so the wake below compares
    // the waiter with the lowered priority.
    if(is_mutex(queue)) {
        // Before the scheduler runs there is no task to hold it.
        if(queue->holder) preempt = kernel_disinherit_priority(queue->holder);
        queue->holder = nullptr;
    }
    queue->count++;
    return kernel_wake_first(&queue->receivers) || preempt;
}

// The mirror of put: frees one place and returns true if a woken sender outranks the running task.
bool take(RtosQueue* queue, void* item) {
    if(queue->item_size) {
        memcpy(item, queue->storage + queue->read_index * queue->item_size, queue->item_size);
        queue->read_index = (queue->read_index + 1) % queue->length;
    }
    if(is_mutex(queue)) {
        queue->holder = kernel_current();
        // This count lets the holder keep an inherited priority until its last mutex is given
        // back.
        if(queue->holder) queue->holder->mutexes_held++;
    }
    queue->count--;
    return kernel_wake_first(&queue->senders);
}

// The receivers list is sorted by priority, so its first node is the highest. With no waiter the
// result is 0, which never exceeds a base priority.
uint32_t highest_waiter(RtosQueue* queue) {
    RtosListNode* first = kernel_list_first(&queue->receivers);
    return first ? static_cast<RtosTask*>(first->item)->priority : 0;
}

int send(RtosQueue* queue, const void* item, RtosTick timeout) {
    rtos_port_touch();
    RTOS_ASSERT(queue && (item || queue->item_size == 0));
    uint64_t start = kernel_tick64();
    // Waking up does not reserve the free place: another task may fill it first, so the count is
    // tested again on each pass. The time allowed runs from the first call; with a timeout of 100,
    // a task that wakes after 30 ticks to a full queue blocks for 70 more.
    for(;;) {
        if(queue->count < queue->length) {
            kernel_yield_if(put(queue, item));
            return 1;
        }
        RtosTick remaining = kernel_remaining(start, timeout);
        if(remaining == 0) return 0;
        kernel_block(&queue->senders, remaining);
    }
}

// Same loop as send, waiting for an item instead of a place, with priority inheritance added for
// mutexes.
int receive(RtosQueue* queue, void* item, RtosTick timeout) {
    rtos_port_touch();
    RTOS_ASSERT(queue && (item || queue->item_size == 0));
    uint64_t start = kernel_tick64();
    bool inherited = false;
    for(;;) {
        if(queue->count > 0) {
            kernel_yield_if(take(queue, item));
            return 1;
        }
        RtosTick remaining = kernel_remaining(start, timeout);
        if(remaining == 0) {
            // The caller has already left the receivers list, so the holder's priority is worked
            // out again from the waiters that remain.
            if(inherited) kernel_disinherit_after_timeout(queue->holder, highest_waiter(queue));
            return 0;
        }
        if(is_mutex(queue)) {
            // Repeated before each block, because the mutex may have passed to another holder
            // since the last pass.
            kernel_inherit_priority(queue->holder);
            inherited = true;
        }
        kernel_block(&queue->receivers, remaining);
    }
}

// Mutexes are barred from interrupts because they belong to a task. The woken flag is only ever
// set, not cleared, so one flag that starts at 0 can collect the result of several calls.
int send_from_isr(RtosQueue* queue, const void* item, int* woken) {
    RTOS_ASSERT(queue && !is_mutex(queue));
    if(queue->count >= queue->length) return 0;
    if(put(queue, item) && woken) *woken = 1;
    return 1;
}

int receive_from_isr(RtosQueue* queue, void* item, int* woken) {
    RTOS_ASSERT(queue && !is_mutex(queue));
    if(queue->count == 0) return 0;
    if(take(queue, item) && woken) *woken = 1;
    return 1;
}

}  // namespace

extern "C" {

RtosQueueHandle rtos_queue_create_static(uint32_t length, uint32_t item_size, uint8_t* storage,
                                         RtosQueue* queue) {
    RTOS_ASSERT(item_size > 0);
    return create(queue, length, item_size, storage, RtosQueueTypeQueue);
}

// Nothing is freed, since the record belongs to the caller. No task may still be waiting on it, as
// its list node would stay linked into the record.
void rtos_queue_delete(RtosQueueHandle queue) {
    RTOS_ASSERT(queue && queue->senders.count == 0 && queue->receivers.count == 0);
}

int rtos_queue_send(RtosQueueHandle queue, const void* item, RtosTick timeout) {
    return send(queue, item, timeout);
}

int rtos_queue_send_from_isr(RtosQueueHandle queue, const void* item, int* woken) {
    return send_from_isr(queue, item, woken);
}

int rtos_queue_receive(RtosQueueHandle queue, void* item, RtosTick timeout) {
    return receive(queue, item, timeout);
}

int rtos_queue_receive_from_isr(RtosQueueHandle queue, void* item, int* woken) {
    return receive_from_isr(queue, item, woken);
}

uint32_t rtos_queue_messages_waiting(RtosQueueHandle queue) {
    rtos_port_touch();
    return queue->count;
}

uint32_t rtos_queue_messages_waiting_from_isr(RtosQueueHandle queue) {
    return queue->count;
}

uint32_t rtos_queue_spaces_available(RtosQueueHandle queue) {
    return queue->length - queue->count;
}

uint32_t rtos_queue_length(RtosQueueHandle queue) {
    return queue->length;
}

RtosQueueType rtos_queue_type(RtosQueueHandle queue) {
    return queue->type;
}

void rtos_queue_reset(RtosQueueHandle queue) {
    rtos_port_touch();
    // A mutex with count 0 counts as taken, so emptying one would lock it.
    RTOS_ASSERT(!is_mutex(queue));
    queue->count = 0;
    queue->read_index = 0;
    queue->write_index = 0;
    kernel_yield_if(kernel_wake_first(&queue->senders));
}

// Starts with count 0, so a take waits until the first give.
RtosQueueHandle rtos_semaphore_binary_create_static(RtosQueue* queue) {
    return create(queue, 1, 0, nullptr, RtosQueueTypeBinarySemaphore);
}

RtosQueueHandle rtos_semaphore_counting_create_static(uint32_t max_count, uint32_t initial,
                                                      RtosQueue* queue) {
    RTOS_ASSERT(initial <= max_count);
    create(queue, max_count, 0, nullptr, RtosQueueTypeCountingSemaphore);
    // Set after create, which clears the whole record.
    queue->count = initial;
    return queue;
}

RtosQueueHandle rtos_mutex_create_static(RtosQueue* queue) {
    create(queue, 1, 0, nullptr, RtosQueueTypeMutex);
    // One item present means the mutex is free; a take brings the count to 0.
    queue->count = 1;
    return queue;
}

RtosQueueHandle rtos_mutex_recursive_create_static(RtosQueue* queue) {
    create(queue, 1, 0, nullptr, RtosQueueTypeRecursiveMutex);
    queue->count = 1;
    return queue;
}

int rtos_semaphore_take(RtosQueueHandle semaphore, RtosTick timeout) {
    return receive(semaphore, nullptr, timeout);
}

int rtos_semaphore_take_from_isr(RtosQueueHandle semaphore, int* woken) {
    return receive_from_isr(semaphore, nullptr, woken);
}

// Before the scheduler starts both the holder and the current task are null, so start-up code that
// has taken a mutex still passes this test.
static bool held_by_caller(const RtosQueue* mutex) {
    return mutex->count == 0 && mutex->holder == kernel_current();
}

int rtos_semaphore_give(RtosQueueHandle semaphore) {
    if(is_mutex(semaphore) && !held_by_caller(semaphore)) return 0;
    // With no timeout, a semaphore already at its maximum makes this return 0 instead of blocking.
    return send(semaphore, nullptr, 0);
}

int rtos_semaphore_give_from_isr(RtosQueueHandle semaphore, int* woken) {
    return send_from_isr(semaphore, nullptr, woken);
}

int rtos_mutex_take_recursive(RtosQueueHandle mutex, RtosTick timeout) {
    RTOS_ASSERT(mutex && mutex->type == RtosQueueTypeRecursiveMutex);
    // A nested take only raises the recursion count; going through receive would make the task
    // wait for itself.
    if(held_by_caller(mutex)) {
        mutex->recursion++;
        return 1;
    }
    if(!receive(mutex, nullptr, timeout)) return 0;
    mutex->recursion = 1;
    return 1;
}

int rtos_mutex_give_recursive(RtosQueueHandle mutex) {
    RTOS_ASSERT(mutex && mutex->type == RtosQueueTypeRecursiveMutex);
    if(!held_by_caller(mutex)) return 0;
    // Only the outermost give frees the mutex: after three takes the count goes 3, 2, 1, 0 and the
    // third give reaches send.
    if(--mutex->recursion) return 1;
    return send(mutex, nullptr, 0);
}

RtosTaskHandle rtos_mutex_holder(RtosQueueHandle mutex) {
    rtos_port_touch();
    return is_mutex(mutex) ? mutex->holder : nullptr;
}

RtosTaskHandle rtos_mutex_holder_from_isr(RtosQueueHandle mutex) {
    return is_mutex(mutex) ? mutex->holder : nullptr;
}

uint32_t rtos_semaphore_count(RtosQueueHandle semaphore) {
    return semaphore->count;
}

}  // extern "C"
