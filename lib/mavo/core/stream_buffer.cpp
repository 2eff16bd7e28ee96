/*
 * Wraps the kernel's stream buffer so that the same calls work from threads and interrupts and can
 * also drive an event loop. Send and receive pick the kernel variant for the current context, then
 * notify the link: stored bytes signal In to the reader, freed room signals Out to the writer. The
 * contract at the end lets an event loop find that link and ask for the present level.
 */
#include "lib/mavo/core/stream_buffer.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "platform/cpu/cpu.h"
#include "platform/kernel/rtos.h"

// The storage follows the object in the same block: one byte more than the buffer holds.
struct MavoStreamBuffer {
    RtosStreamBuffer container;
    MavoEventLoopLink event_loop_link;
};

static bool stream_buffer_in_isr(void) {
    return cpu_get_ipsr() != CPU_EXCEPTION_THREAD;
}

MavoStreamBuffer* mavo_stream_buffer_alloc(size_t size, size_t trigger_level) {
    // The upper bound keeps size + 1 within the 32 bits it is cast to below.
    mavo_check(size != 0 && size < UINT32_MAX);
    MavoStreamBuffer* buffer = (MavoStreamBuffer*)malloc(sizeof(MavoStreamBuffer) + size + 1);
    // buffer + 1 is the first byte past the object, so a size of 64 hands the kernel 65 bytes from
    // there.
    rtos_stream_buffer_create_static((uint32_t)(size + 1), (uint32_t)trigger_level, (uint8_t*)(buffer + 1),
                                     &buffer->container);
    return buffer;
}

void mavo_stream_buffer_free(MavoStreamBuffer* buffer) {
    mavo_check(buffer);
    // An event loop still attached in either direction would be left with a link into freed
    // memory.
    mavo_check(buffer->event_loop_link.item_in == NULL);
    mavo_check(buffer->event_loop_link.item_out == NULL);
    rtos_stream_buffer_delete(&buffer->container);
    free(buffer);
}

size_t mavo_stream_buffer_send(MavoStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout) {
    mavo_check(buffer);
    size_t sent;
    if(stream_buffer_in_isr()) {
        int woken = 0;
        // The interrupt variant takes no timeout and so can't wait for room; woken tells the yield
        // whether a task switch is due.
        sent = rtos_stream_buffer_send_from_isr(&buffer->container, data, length, &woken);
        rtos_yield_from_isr(woken);
    } else {
        sent = rtos_stream_buffer_send(&buffer->container, data, length, timeout);
    }
    // In is held back until the trigger level is reached: at level 10, a send that raises the
    // total from 4 to 9 notifies nobody, and one more byte does.
    if(sent > 0 && rtos_stream_buffer_bytes_available(&buffer->container) >= buffer->container.trigger_level) {
        mavo_event_loop_link_notify(&buffer->event_loop_link, MavoEventLoopEventIn);
    }
    return sent;
}

size_t mavo_stream_buffer_receive(MavoStreamBuffer* buffer, void* data, size_t length, uint32_t timeout) {
    mavo_check(buffer);
    size_t received;
    if(stream_buffer_in_isr()) {
        int woken = 0;
        received = rtos_stream_buffer_receive_from_isr(&buffer->container, data, length, &woken);
        rtos_yield_from_isr(woken);
    } else {
        received = rtos_stream_buffer_receive(&buffer->container, data, length, timeout);
    }
    // When nothing was taken no room was gained, so the writer side isn't notified.
    if(received > 0) mavo_event_loop_link_notify(&buffer->event_loop_link, MavoEventLoopEventOut);
    return received;
}

size_t mavo_stream_buffer_bytes_available(MavoStreamBuffer* buffer) {
    mavo_check(buffer);
    return rtos_stream_buffer_bytes_available(&buffer->container);
}

size_t mavo_stream_buffer_spaces_available(MavoStreamBuffer* buffer) {
    mavo_check(buffer);
    return rtos_stream_buffer_spaces_available(&buffer->container);
}

MavoStatus mavo_stream_buffer_reset(MavoStreamBuffer* buffer) {
    mavo_check(buffer);
    if(!rtos_stream_buffer_reset(&buffer->container)) return MavoStatusError;
    // Emptying the buffer makes room, which a writer waiting in an event loop has to learn.
    mavo_event_loop_link_notify(&buffer->event_loop_link, MavoEventLoopEventOut);
    return MavoStatusOk;
}

static MavoEventLoopLink* stream_buffer_event_loop_get_link(MavoEventLoopObject* object) {
    mavo_assert(object);
    return &((MavoStreamBuffer*)object)->event_loop_link;
}

static bool stream_buffer_event_loop_get_level(MavoEventLoopObject* object, MavoEventLoopEvent event) {
    mavo_assert(object);
    MavoStreamBuffer* buffer = (MavoStreamBuffer*)object;
    if(event == MavoEventLoopEventIn) return mavo_stream_buffer_bytes_available(buffer) > 0;
    if(event == MavoEventLoopEventOut) return mavo_stream_buffer_spaces_available(buffer) > 0;
    mavo_crash();
}

const MavoEventLoopContract mavo_stream_buffer_event_loop_contract = {
    .get_link = stream_buffer_event_loop_get_link,
    .get_level = stream_buffer_event_loop_get_level,
};
