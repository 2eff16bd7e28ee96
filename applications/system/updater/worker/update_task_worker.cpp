// The worker thread's body: the manifest stage, then each scheduled group in its fixed order;
// the first failure skips the rest.

#include "applications/system/updater/worker/update_task_i.h"
#include "targets/main_board/mavo_hal/mavo_hal_power.h"

typedef bool (*UpdateTaskGroupRunner)(UpdateTask* update_task);

static bool update_task_write_917_stack(UpdateTask* update_task) {
    return update_task_write_917(update_task, true);
}

static bool update_task_write_917_app(UpdateTask* update_task) {
    return update_task_write_917(update_task, false);
}

typedef struct {
    UpdateTaskStageGroup group;
    UpdateTaskGroupRunner run;
} UpdateTaskGroupStep;

static const UpdateTaskGroupStep update_task_group_steps[] = {
    {UpdateTaskStageGroupFirmware, update_task_write_dfu},
    {UpdateTaskStageGroup917Radio, update_task_write_917_stack},
    {UpdateTaskStageGroup917, update_task_write_917_app},
    {UpdateTaskStageGroupResources, update_task_handle_resources},
};

int32_t update_task_worker_general(void* context) {
    UpdateTask* update_task = (UpdateTask*)context;

    update_task_set_progress(update_task, UpdateTaskStageReadManifest, 0);
    bool success = update_task_parse_manifest(update_task);
    for(const UpdateTaskGroupStep& step : update_task_group_steps) {
        if(!success) break;
        if(update_task_has_group(update_task, step.group)) success = step.run(update_task);
    }
    if(success) update_task_set_progress(update_task, UpdateTaskStageCompleted, 100);

    // The module may have been left in its boot loader by a failed attempt.
    mavo_hal_power_reset_917(false);

    if(!success) {
        update_task_set_progress(update_task, UpdateTaskStageError, 0);
        return -1;
    }
    return 0;
}
