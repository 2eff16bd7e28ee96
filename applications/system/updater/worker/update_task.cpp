// The update task's record: allocation, the worker thread and its end, the task's one file.

#include <stdlib.h>

#include "applications/system/updater/worker/update_task_i.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "lib/mavo/core/log.h"
#include "lib/mavo/core/record.h"
#include "targets/main_board/mavo_hal/mavo_hal_power.h"

// Builds and tears down the update task's record and the one worker thread that runs its stages.
// Allocation prepares the thread but leaves it idle until update_task_start. When the thread
// stops, its state callback reads the return code and restarts the device on 0. The record also
// carries a single file handle, which the stages reuse for one file after another.
#define TAG "UpdWorker"
#define UPDATE_TASK_RESET_DELAY_MS 10u

// A successful run ends in a restart; a failed one leaves its error standing.
static void update_task_worker_state_changed(MavoThread* thread, MavoThreadState state, void* context) {
    (void)context;
    // The callback hears of other state changes too, and the return code means something only once
    // the thread has stopped.
    if(state != MavoThreadStateStopped) return;
    if(mavo_thread_get_return_code(thread) == 0) {
        mavo_delay_ms(UPDATE_TASK_RESET_DELAY_MS);
        mavo_hal_power_reset();
    }
}

UpdateTask* update_task_alloc(void) {
    UpdateTask* update_task = (UpdateTask*)malloc(sizeof(UpdateTask));
    update_task->state.stage = UpdateTaskStageProgress;
    update_task->state.status = mavo_string_alloc();
    update_task->config = update_config_alloc();
    update_task->storage = (Storage*)mavo_record_open(RECORD_STORAGE);
    update_task->file = storage_file_alloc(update_task->storage);

    MavoThread* thread = mavo_thread_alloc_ex(UPDATE_TASK_WORKER_NAME, UPDATE_TASK_WORKER_STACK_SIZE,
                                              update_task_worker_general, update_task);
    mavo_thread_set_state_callback(thread, update_task_worker_state_changed);
    mavo_thread_set_state_context(thread, update_task);
    update_task->thread = thread;
    return update_task;
}

void update_task_free(UpdateTask* update_task) {
    mavo_check(update_task);
    // The worker uses the file, config, storage and status text, so it must have ended before any
    // of them is released.
    mavo_thread_join(update_task->thread);
    mavo_thread_free(update_task->thread);
    // Freeing the handle closes the file if it is still open.
    storage_file_free(update_task->file);
    update_config_free(update_task->config);
    // The file handle was allocated from this storage record, so the record is closed only after
    // the handle is gone.
    mavo_record_close(RECORD_STORAGE);
    mavo_string_free(update_task->state.status);
    free(update_task);
}

void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* cb_state) {
    mavo_check(update_task);
    update_task->status_change_cb = cb;
    update_task->status_change_cb_state = cb_state;
}

void update_task_start(UpdateTask* update_task) {
    mavo_check(update_task);
    mavo_check(mavo_thread_get_state(update_task->thread) != MavoThreadStateRunning);
    mavo_thread_start(update_task->thread);
}

bool update_task_is_running(UpdateTask* update_task) {
    mavo_check(update_task);
    return mavo_thread_get_state(update_task->thread) == MavoThreadStateRunning;
}

const UpdateTaskState* update_task_get_state(UpdateTask* update_task) {
    mavo_check(update_task);
    // This points into the live record: the fields go on changing while the worker runs, and the
    // pointer dies with update_task_free.
    return &update_task->state;
}

bool update_task_open_file(UpdateTask* update_task, const MavoString* filename) {
    mavo_check(update_task);
    mavo_check(filename);
    if(storage_file_is_open(update_task->file)) storage_file_close(update_task->file);
    MAVO_LOG_I(TAG, "Opening file: %s", mavo_string_get_cstr(filename));
    // A missing file is not created but yields false, which update_task_write_dfu passes on as a
    // failed stage.
    return storage_file_open(update_task->file, mavo_string_get_cstr(filename), FSAM_READ,
                             FSOM_OPEN_EXISTING);
}
