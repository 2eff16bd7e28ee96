#pragma once

// The update task: one worker thread that validates the package named by the pointer file and
// runs the installation stages in a fixed order, keeping a state record and reporting every
// change to one callback. A successful run ends in a device reset; a failed one leaves the error.

#include <stdbool.h>
#include <stdint.h>

#include "lib/mavo/core/mavo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    UpdateTaskStageProgress = 0,
    UpdateTaskStageReadManifest = 1,
    UpdateTaskStageValidateDFUImage = 2,
    UpdateTaskStageFlashWrite = 3,
    UpdateTaskStageFlashValidate = 4,
    UpdateTaskStage917RadioWrite = 5,
    UpdateTaskStage917RadioInstall = 6,
    UpdateTaskStage917Write = 7,
    UpdateTaskStage917Install = 8,
    UpdateTaskStageResourcesFileCleanup = 9,
    UpdateTaskStageResourcesDirCleanup = 10,
    UpdateTaskStageResourcesFileUnpack = 11,
    UpdateTaskStageCompleted = 12,
    UpdateTaskStageError = 13,
    UpdateTaskStageMAX = 14,
} UpdateTaskStage;

typedef enum : uint8_t {
    UpdateTaskStageGroupMisc = 0,
    UpdateTaskStageGroupPrepare = 1 << 1,
    UpdateTaskStageGroupFirmware = 1 << 2,
    UpdateTaskStageGroup917Radio = 1 << 3,
    UpdateTaskStageGroup917 = 1 << 4,
    UpdateTaskStageGroupResources = 1 << 5,
} UpdateTaskStageGroup;

typedef struct {
    UpdateTaskStage stage;
    uint8_t overall_progress;
    uint8_t stage_progress;
    MavoString* status;
    UpdateTaskStageGroup groups;
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateTaskState;

typedef struct UpdateTask UpdateTask;

// (status text, valid during the call only; overall percentage; failed; context)
typedef void (*updateProgressCb)(const char* status, const uint8_t overall_progress, bool failed,
                                 void* context);

UpdateTask* update_task_alloc(void);
// Waits for the worker thread to end.
void update_task_free(UpdateTask* update_task);

void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* cb_state);
void update_task_start(UpdateTask* update_task);
bool update_task_is_running(UpdateTask* update_task);
const UpdateTaskState* update_task_get_state(UpdateTask* update_task);

// The one way stages and progress change; called on the worker thread.
void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress);

#ifdef __cplusplus
}
#endif
