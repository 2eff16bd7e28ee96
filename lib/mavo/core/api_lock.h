#pragma once

// A one-shot gate on which a client waits until a service has answered its request. The client
// allocates it locked, puts it in the request, waits and frees it; the service unlocks it and
// touches it no more.

#include "lib/mavo/core/event_flag.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef MavoEventFlag* MavoApiLock;

#define MAVO_API_LOCK_EVENT 1U

MavoApiLock api_lock_alloc_locked(void);
void api_lock_free(MavoApiLock lock);
void api_lock_unlock(MavoApiLock lock);
void api_lock_wait_unlock(MavoApiLock lock);
void api_lock_wait_unlock_and_free(MavoApiLock lock);

#ifdef __cplusplus
}
#endif
