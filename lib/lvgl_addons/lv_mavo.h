#pragma once

// The toolkit's OS objects over the core runtime: a thread is a core thread with the toolkit's
// callback, a mutex a plain core mutex, a thread sync a one-waiter signal over thread flags.

#include <stdbool.h>

#include "lib/mavo/core/mutex.h"
#include "lib/mavo/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    MavoThread* thread;
    void (*callback)(void*);
    void* user_data;
} lv_thread_t;

typedef struct {
    MavoMutex* mutex;
} lv_mutex_t;

typedef struct {
    MavoThreadId waiter;
    bool pending;
} lv_thread_sync_t;

#ifdef __cplusplus
}
#endif
