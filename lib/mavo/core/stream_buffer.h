#pragma once

// Byte streams with one writer and one reader; a blocked reader wakes once the trigger level of
// bytes is there.

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MavoStreamBuffer MavoStreamBuffer;

MavoStreamBuffer* mavo_stream_buffer_alloc(size_t size, size_t trigger_level);
void mavo_stream_buffer_free(MavoStreamBuffer* buffer);
size_t mavo_stream_buffer_send(MavoStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout);
size_t mavo_stream_buffer_receive(MavoStreamBuffer* buffer, void* data, size_t length, uint32_t timeout);
size_t mavo_stream_buffer_bytes_available(MavoStreamBuffer* buffer);
size_t mavo_stream_buffer_spaces_available(MavoStreamBuffer* buffer);
MavoStatus mavo_stream_buffer_reset(MavoStreamBuffer* buffer);

// In holds while bytes are stored, Out while there is room.
extern const MavoEventLoopContract mavo_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
