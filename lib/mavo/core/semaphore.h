#pragma once

// Binary and counting semaphores.

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MavoSemaphore MavoSemaphore;

MavoSemaphore* mavo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void mavo_semaphore_free(MavoSemaphore* semaphore);
MavoStatus mavo_semaphore_acquire(MavoSemaphore* semaphore, uint32_t timeout);
MavoStatus mavo_semaphore_release(MavoSemaphore* semaphore);
uint32_t mavo_semaphore_get_count(MavoSemaphore* semaphore);
uint32_t mavo_semaphore_get_space(MavoSemaphore* semaphore);

// In holds while the count is above 0, Out while it is below the maximum.
extern const MavoEventLoopContract mavo_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif
