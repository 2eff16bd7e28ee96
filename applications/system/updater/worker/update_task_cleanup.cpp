// Removing the previous resource set: the two clean-up stages of the resources group.

#include "applications/system/updater/worker/update_task_i.h"
#include "lib/toolbox/update_lib/resource_cleanup.h"

// Runs the clean-up of the old resource set and translates its reports into task progress. A phase
// report enters the stage found in this table at 0, and the percentages that follow count within
// it. The table is indexed by phase value, so a new phase needs its own row.
static const UpdateTaskStage update_task_cleanup_stage[] = {
    [ResourceCleanupPhaseFiles] = UpdateTaskStageResourcesFileCleanup,
    [ResourceCleanupPhaseFolders] = UpdateTaskStageResourcesDirCleanup,
};

static void update_task_cleanup_phase(ResourceCleanupPhase phase, void* context) {
    update_task_set_progress((UpdateTask*)context, update_task_cleanup_stage[phase], 0);
}

static void update_task_cleanup_progress(uint8_t progress, void* context) {
    // The percentage carries no phase of its own; it lands in whichever stage was entered last.
    update_task_set_progress((UpdateTask*)context, UpdateTaskStageProgress, progress);
}

bool update_task_cleanup_resources(UpdateTask* update_task) {
    const ResourceCleanupObserver observer = {
        .phase_cb = update_task_cleanup_phase,
        .progress_cb = update_task_cleanup_progress,
        .context = update_task,
    };
    return resource_cleanup_run(update_task->storage, RESOURCE_MANIFEST_PATH, STORAGE_EXT_PATH_PREFIX, &observer);
}
