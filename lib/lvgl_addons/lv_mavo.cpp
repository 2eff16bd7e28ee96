// The toolkit's OS layer: threads, the plain mutex behind its global lock, and the one-waiter
// signal its render thread and the GUI thread meet on.

#include "lib/lvgl_addons/lv_mavo.h"

#include "lib/mavo/core/check.h"
#include "platform/lvgl/lv_os.h"

// Bit 0 of the waiting thread's own flags. Another use of that bit on the same thread would end
// lv_thread_sync_wait early.
#define LV_MAVO_SYNC_FLAG 1u

namespace {

const MavoThreadPriority priority_map[] = {
    [LV_THREAD_PRIO_LOWEST] = MavoThreadPriorityLowest, [LV_THREAD_PRIO_LOW] = MavoThreadPriorityLow,
    [LV_THREAD_PRIO_MID] = MavoThreadPriorityNormal,    [LV_THREAD_PRIO_HIGH] = MavoThreadPriorityHigh,
    [LV_THREAD_PRIO_HIGHEST] = MavoThreadPriorityHighest,
};

// The context is the caller's lv_thread_t itself, not a copy, so it must stay in place until the
// new thread has read its callback and user data.
int32_t thread_body(void* context) {
    lv_thread_t* thread = (lv_thread_t*)context;
    thread->callback(thread->user_data);
    return 0;
}

lv_result_t result_of(MavoStatus status) { return status == MavoStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID; }

}  // namespace

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data) {
    mavo_check(thread);
    mavo_check(callback);
    mavo_check((unsigned)prio < MAVO_ARRAY_SIZE(priority_map));
    thread->callback = callback;
    thread->user_data = user_data;
    // The callback and user data are stored before the start, because thread_body reads them as
    // soon as it runs.
    thread->thread = mavo_thread_alloc_ex(name, (uint32_t)stack_size, thread_body, thread);
    mavo_thread_set_priority(thread->thread, priority_map[prio]);
    mavo_thread_start(thread->thread);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    mavo_check(thread);
    mavo_crash("MavoOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    mavo_check(mutex);
    mutex->mutex = mavo_mutex_alloc(MavoMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    mavo_check(mutex);
    return result_of(mavo_mutex_acquire(mutex->mutex, MavoWaitForever));
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    mavo_check(mutex);
    return result_of(mavo_mutex_release(mutex->mutex));
}

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    mavo_check(mutex);
    mavo_mutex_free(mutex->mutex);
    mutex->mutex = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    mavo_check(sync);
    sync->waiter = nullptr;
    sync->pending = false;
    return LV_RESULT_OK;
}

// Takes a signal that came earlier without blocking, or else registers as the waiter and blocks.
// Test and registration share one critical section, so a signal cannot slip in between and be
// lost. There is room for one waiter: a second would overwrite the first.
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    mavo_check(sync);
    MAVO_CRITICAL_ENTER();
    bool was_pending = sync->pending;
    sync->pending = false;
    if(!was_pending) sync->waiter = mavo_thread_get_current_id();
    MAVO_CRITICAL_EXIT();
    if(!was_pending) mavo_thread_flags_wait(LV_MAVO_SYNC_FLAG, MavoFlagWaitAny, MavoWaitForever);
    return LV_RESULT_OK;
}

// With no waiter the signal is remembered, and several such signals merge into one.
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    mavo_check(sync);
    MAVO_CRITICAL_ENTER();
    MavoThreadId waiter = sync->waiter;
    sync->waiter = nullptr;
    if(!waiter) sync->pending = true;
    MAVO_CRITICAL_EXIT();
    // If the waiter has registered but not yet blocked, the flag stays set and its wait returns at
    // once.
    if(waiter) mavo_thread_flags_set(waiter, LV_MAVO_SYNC_FLAG);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    mavo_check(sync);
    return LV_RESULT_OK;
}
