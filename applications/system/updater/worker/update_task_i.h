#pragma once

// Inside the update task: the task record, the stage tables and the stage entry points that the
// worker body calls in order.

#include "applications/services/storage/storage.h"
#include "applications/system/updater/worker/update_task.h"
#include "lib/mavo/core/thread.h"
#include "lib/toolbox/update_lib/update_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_TASK_WORKER_NAME "UpdateWorker"
#define UPDATE_TASK_WORKER_STACK_SIZE 5120u

struct UpdateTask {
    UpdateTaskState state;
    UpdateConfig* config;
    MavoThread* thread;
    Storage* storage;
    File* file;
    updateProgressCb status_change_cb;
    void* status_change_cb_state;
};

typedef struct {
    UpdateTaskStageGroup group;
    uint8_t weight;
} UpdateTaskStageGroupMap;

typedef struct {
    UpdateTaskStage stage;
    uint8_t percent_min;
    uint8_t percent_max;
    const char* descr;
} UpdateTaskErrorDetail;

extern const UpdateTaskStageGroupMap update_task_stage_progress[UpdateTaskStageMAX];
extern const char* const update_task_stage_descr[UpdateTaskStageMAX];

bool update_task_is_error_stage(UpdateTaskStage stage);
// The error table's message for a failure in `stage` at `progress`; "Unknown error" if none.
const char* update_task_error_message(UpdateTaskStage stage, uint8_t progress);
// Stores the groups of this run and the total of their stages' weights.
void update_task_schedule_groups(UpdateTask* update_task, UpdateTaskStageGroup groups);
bool update_task_has_group(const UpdateTask* update_task, UpdateTaskStageGroup group);

// Closes the task's file if open, then opens `filename` for reading (existing only).
bool update_task_open_file(UpdateTask* update_task, const MavoString* filename);

// The stages, in the order the worker runs them; each returns false on failure.
bool update_task_parse_manifest(UpdateTask* update_task);
bool update_task_write_dfu(UpdateTask* update_task);
bool update_task_write_917(UpdateTask* update_task, bool use_stack_image);
bool update_task_handle_resources(UpdateTask* update_task);
// Removes what the old resource manifest lists; removal errors are only logged.
// False only when the old resource manifest could not be read to its end.
bool update_task_cleanup_resources(UpdateTask* update_task);

// The worker thread's body: 0 after every stage succeeded, -1 after a failure.
int32_t update_task_worker_general(void* context);

#ifdef __cplusplus
}
#endif
