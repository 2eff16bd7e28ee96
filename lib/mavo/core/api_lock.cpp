/*
 * Builds the gate on an event flag: waiting blocks until the one event bit is set, and returns at
 * once if it was set earlier. The wait clears the bit, so one unlock serves one wait.
 */
#include "lib/mavo/core/api_lock.h"

#include "lib/mavo/core/check.h"

MavoApiLock api_lock_alloc_locked(void) {
    return mavo_event_flag_alloc();
}

void api_lock_free(MavoApiLock lock) {
    mavo_event_flag_free(lock);
}

void api_lock_unlock(MavoApiLock lock) {
    mavo_event_flag_set(lock, MAVO_API_LOCK_EVENT);
}

void api_lock_wait_unlock(MavoApiLock lock) {
    mavo_event_flag_wait(lock, MAVO_API_LOCK_EVENT, MavoFlagWaitAny, MavoWaitForever);
}

void api_lock_wait_unlock_and_free(MavoApiLock lock) {
    api_lock_wait_unlock(lock);
    api_lock_free(lock);
}
