#pragma once

// Mutexes: normal ones with priority inheritance, and recursive ones.

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/event_loop_link.h"
#include "lib/mavo/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    MavoMutexTypeNormal = 0,
    MavoMutexTypeRecursive = 1,
} MavoMutexType;

typedef struct MavoMutex MavoMutex;

MavoMutex* mavo_mutex_alloc(MavoMutexType type);
void mavo_mutex_free(MavoMutex* mutex);
MavoStatus mavo_mutex_acquire(MavoMutex* mutex, uint32_t timeout);
MavoStatus mavo_mutex_release(MavoMutex* mutex);
MavoThreadId mavo_mutex_get_owner(MavoMutex* mutex);

// In holds while nobody holds the mutex, Out while somebody does.
extern const MavoEventLoopContract mavo_mutex_event_loop_contract;

#ifdef __cplusplus
}
#endif
