// Stream buffers: a byte ring for one writer and one reader. One byte of the storage stays free
// so that full and empty differ.

#include <string.h>

#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/rtos_port.h"

namespace {

// Moves bytes through a ring between tasks and interrupts. The head index belongs to the writing
// side and the tail index to the reading side; both stay below size, and equal indexes mean empty.
// Every send ends in write() and every receive in read(), which copy what they can and then wake a
// task waiting on the other side. The task versions may block first and yield afterwards, while
// the interrupt versions do neither and report a wake through woken. Create must run before any
// other call.
size_t available(const RtosStreamBuffer* buffer) {
    return (buffer->head + buffer->size - buffer->tail) % buffer->size;
}

size_t space(const RtosStreamBuffer* buffer) {
    return buffer->size - 1 - available(buffer);
}

// Writes what fits; returns true if a woken reader outranks the running task.
bool write(RtosStreamBuffer* buffer, const uint8_t* data, size_t* length) {
    // Size 8, head 6, tail 4 and a length of 5: two bytes are held and five are free, so count is
    // 5. Two bytes go to the end of the storage, three to its start, and head becomes 11 % 8 = 3.
    size_t count = *length < space(buffer) ? *length : space(buffer);
    size_t first = buffer->size - buffer->head;
    if(first > count) first = count;
    memcpy(buffer->storage + buffer->head, data, first);
    memcpy(buffer->storage, data + first, count - first);
    // Head moves after both copies, so available() does not count bytes still to be copied.
    buffer->head = uint32_t((buffer->head + count) % buffer->size);
    *length = count;
    // Below the trigger level a waiting reader is left asleep. With a level of 4 and 3 bytes
    // stored, it sleeps until more arrives or its timeout ends, and then takes the 3.
    if(count == 0 || available(buffer) < buffer->trigger_level) return false;
    return kernel_wake_first(&buffer->receivers);
}

// Mirror of write(): takes up to *length bytes in at most two pieces and reports the number taken
// through *length.
bool read(RtosStreamBuffer* buffer, uint8_t* data, size_t* length) {
    size_t count = *length < available(buffer) ? *length : available(buffer);
    size_t first = buffer->size - buffer->tail;
    if(first > count) first = count;
    memcpy(data, buffer->storage + buffer->tail, first);
    memcpy(data + first, buffer->storage, count - first);
    buffer->tail = uint32_t((buffer->tail + count) % buffer->size);
    *length = count;
    // Nothing taken means no new room, so no sender is woken.
    if(count == 0) return false;
    return kernel_wake_first(&buffer->senders);
}

}  // namespace

extern "C" {

RtosStreamBufferHandle rtos_stream_buffer_create_static(uint32_t storage_size,
                                                        uint32_t trigger_level, uint8_t* storage,
                                                        RtosStreamBuffer* buffer) {
    // One byte stays unused, so a storage of one byte could hold nothing.
    RTOS_ASSERT(buffer && storage && storage_size > 1);
    memset(buffer, 0, sizeof(*buffer));
    kernel_list_init(&buffer->senders);
    kernel_list_init(&buffer->receivers);
    buffer->storage = storage;
    buffer->size = storage_size;
    buffer->trigger_level = trigger_level ? trigger_level : 1;
    // At most storage_size - 1 bytes can be held, so a higher level would never be reached.
    RTOS_ASSERT(buffer->trigger_level < storage_size);
    return buffer;
}

// Frees nothing, since the record and its storage came from the caller. No task may still be
// waiting on either list.
void rtos_stream_buffer_delete(RtosStreamBufferHandle buffer) {
    RTOS_ASSERT(buffer && buffer->senders.count == 0 && buffer->receivers.count == 0);
}

size_t rtos_stream_buffer_send(RtosStreamBufferHandle buffer, const void* data, size_t length,
                               RtosTick timeout) {
    rtos_port_touch();
    RTOS_ASSERT(buffer && data);
    // A message that can never fit waits only for as much room as there can be.
    size_t wanted = length < buffer->size - 1 ? length : buffer->size - 1;
    // Taken once, so repeated waits share a single timeout.
    uint64_t start = kernel_tick64();
    for(;;) {
        RtosTick remaining = kernel_remaining(start, timeout);
        // When time runs out the loop ends too, and write() then stores whatever fits.
        if(space(buffer) >= wanted || remaining == 0) break;
        // A read of even one byte wakes a sender, so the room is checked again after each wait.
        kernel_block(&buffer->senders, remaining);
    }
    // The result can be less than length. With size 8 and length 20, the call waits for 7 free
    // bytes, stores 7 and returns 7; the rest is left to the caller.
    size_t sent = length;
    kernel_yield_if(write(buffer, static_cast<const uint8_t*>(data), &sent));
    return sent;
}

size_t rtos_stream_buffer_send_from_isr(RtosStreamBufferHandle buffer, const void* data,
                                        size_t length, int* woken) {
    RTOS_ASSERT(buffer && data);
    size_t sent = length;
    // woken is only ever set, never cleared, so the caller must start it at 0. It may be null.
    if(write(buffer, static_cast<const uint8_t*>(data), &sent) && woken) *woken = 1;
    return sent;
}

size_t rtos_stream_buffer_receive(RtosStreamBufferHandle buffer, void* data, size_t length,
                                  RtosTick timeout) {
    rtos_port_touch();
    RTOS_ASSERT(buffer && data);
    // Waits once, and only when the ring is empty; bytes below the trigger level are handed over
    // at once. If the wait ends with nothing stored, the result is 0.
    if(available(buffer) == 0 && timeout != 0) kernel_block(&buffer->receivers, timeout);
    size_t received = length;
    kernel_yield_if(read(buffer, static_cast<uint8_t*>(data), &received));
    return received;
}

size_t rtos_stream_buffer_receive_from_isr(RtosStreamBufferHandle buffer, void* data,
                                           size_t length, int* woken) {
    RTOS_ASSERT(buffer && data);
    size_t received = length;
    if(read(buffer, static_cast<uint8_t*>(data), &received) && woken) *woken = 1;
    return received;
}

size_t rtos_stream_buffer_bytes_available(RtosStreamBufferHandle buffer) {
    return available(buffer);
}

size_t rtos_stream_buffer_spaces_available(RtosStreamBufferHandle buffer) {
    return space(buffer);
}

int rtos_stream_buffer_reset(RtosStreamBufferHandle buffer) {
    // Refuses with 0 while a task waits on either side, because moving the indexes would not wake
    // it.
    if(buffer->senders.count || buffer->receivers.count) return 0;
    buffer->head = 0;
    buffer->tail = 0;
    return 1;
}

}  // extern "C"
