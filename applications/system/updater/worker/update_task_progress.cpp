// Stages, their groups and weights, the error table and the progress arithmetic.

#include "applications/system/updater/worker/update_task_i.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"

// Turns stage changes and percentages into one status text and one overall percentage, and passes
// both to the task's callback. Scheduling the groups fixes the total of the weights for this run;
// entering a stage then sums the weights of the scheduled stages before it, and percentages add a
// share of the current stage's own weight. Entering the error stage instead looks up a message
// from the stage and progress reached so far, so that state must still be intact at that moment.
#define TAG "UpdWorker"

// Weights are relative shares, not percentages, and count only when their group is scheduled. With
// the prepare and firmware groups alone the total is 5 + 20 + 20 + 5 = 50; with every group it is
// 468. A weight is stored in a uint8_t, so it cannot exceed 255.
const UpdateTaskStageGroupMap update_task_stage_progress[UpdateTaskStageMAX] = {
    [UpdateTaskStageProgress] = {UpdateTaskStageGroupMisc, 0},
    [UpdateTaskStageReadManifest] = {UpdateTaskStageGroupPrepare, 5},
    [UpdateTaskStageValidateDFUImage] = {UpdateTaskStageGroupFirmware, 20},
    [UpdateTaskStageFlashWrite] = {UpdateTaskStageGroupFirmware, 20},
    [UpdateTaskStageFlashValidate] = {UpdateTaskStageGroupFirmware, 5},
    [UpdateTaskStage917RadioWrite] = {UpdateTaskStageGroup917Radio, 240},
    [UpdateTaskStage917RadioInstall] = {UpdateTaskStageGroup917Radio, 90},
    [UpdateTaskStage917Write] = {UpdateTaskStageGroup917, 45},
    [UpdateTaskStage917Install] = {UpdateTaskStageGroup917, 15},
    [UpdateTaskStageResourcesFileCleanup] = {UpdateTaskStageGroupResources, 5},
    [UpdateTaskStageResourcesDirCleanup] = {UpdateTaskStageGroupResources, 5},
    [UpdateTaskStageResourcesFileUnpack] = {UpdateTaskStageGroupResources, 18},
    [UpdateTaskStageCompleted] = {UpdateTaskStageGroupMisc, 1},
    [UpdateTaskStageError] = {UpdateTaskStageGroupMisc, 1},
};

const char* const update_task_stage_descr[UpdateTaskStageMAX] = {
    [UpdateTaskStageProgress] = "...",
    [UpdateTaskStageReadManifest] = "Loading update manifest",
    [UpdateTaskStageValidateDFUImage] = "Checking DFU file",
    [UpdateTaskStageFlashWrite] = "Writing flash",
    [UpdateTaskStageFlashValidate] = "Validating flash",
    [UpdateTaskStage917RadioWrite] = "Writing 917 Radio FW",
    [UpdateTaskStage917RadioInstall] = "Installing 917 Radio FW",
    [UpdateTaskStage917Write] = "Writing 917 FW",
    [UpdateTaskStage917Install] = "Installing 917 FW",
    [UpdateTaskStageResourcesFileCleanup] = "Cleaning up files",
    [UpdateTaskStageResourcesDirCleanup] = "Cleaning up folders",
    [UpdateTaskStageResourcesFileUnpack] = "Extracting resources",
    [UpdateTaskStageCompleted] = "Restarting...",
    [UpdateTaskStageError] = "Error",
};

// Searched in order; the first row whose stage matches and whose inclusive range holds the
// progress wins (the two DFU rows overlap at 1 on purpose).
static const UpdateTaskErrorDetail update_task_error_detail[] = {
    {UpdateTaskStageReadManifest, 0, 13, "Wrong Updater HW"},
    {UpdateTaskStageReadManifest, 14, 20, "Manifest pointer error"},
    {UpdateTaskStageReadManifest, 21, 30, "Manifest load error"},
    {UpdateTaskStageReadManifest, 31, 40, "Wrong package version"},
    {UpdateTaskStageReadManifest, 41, 50, "HW Target mismatch"},
    {UpdateTaskStageReadManifest, 51, 60, "No DFU file"},
    {UpdateTaskStageReadManifest, 61, 80, "No Radio file"},
    {UpdateTaskStage917Write, 0, 100, "917 FW write: error"},
    {UpdateTaskStage917Install, 0, 10, "917 FW write: error"},
    {UpdateTaskStage917RadioWrite, 11, 100, "Stack install: wait failed"},
    {UpdateTaskStage917RadioInstall, 0, 10, "Failed to start C2"},
    {UpdateTaskStageValidateDFUImage, 0, 1, "Failed to open DFU file"},
    {UpdateTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateTaskStageResourcesFileCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesDirCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesFileUnpack, 0, 100, "SD I/O error"},
};

bool update_task_is_error_stage(UpdateTaskStage stage) {
    return stage >= UpdateTaskStageError;
}

const char* update_task_error_message(UpdateTaskStage stage, uint8_t progress) {
    for(const UpdateTaskErrorDetail& row : update_task_error_detail) {
        if(row.stage == stage && progress >= row.percent_min && progress <= row.percent_max) {
            return row.descr;
        }
    }
    // Reached when the stage has no row, or when the progress falls outside all of its ranges.
    return "Unknown error";
}

bool update_task_has_group(const UpdateTask* update_task, UpdateTaskStageGroup group) {
    // UpdateTaskStageGroupMisc is 0, so this is false for it whatever was scheduled, and the
    // weights of its stages never enter a sum.
    return (update_task->state.groups & group) != 0;
}

// Relies on the enum values following the order in which the stages run. For a run with the
// prepare and firmware groups, the points below UpdateTaskStageFlashWrite are 5 + 20 = 25.
static uint32_t update_task_points_below(const UpdateTask* update_task, UpdateTaskStage end) {
    uint32_t points = 0;
    for(size_t stage = 0; stage < end; stage++) {
        if(update_task_has_group(update_task, update_task_stage_progress[stage].group)) {
            points += update_task_stage_progress[stage].weight;
        }
    }
    return points;
}

void update_task_schedule_groups(UpdateTask* update_task, UpdateTaskStageGroup groups) {
    update_task->state.groups = groups;
    update_task->state.total_progress_points =
        update_task_points_below(update_task, UpdateTaskStageMAX);
}

static void update_task_enter_stage(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress) {
    UpdateTaskState* state = &update_task->state;
    // The message needs the stage and progress of the failure, so it is built before state->stage
    // is overwritten below. A failure in UpdateTaskStageFlashValidate at 40 gives "Flash compare
    // error", then "#[4-40]" on the next line.
    if(update_task_is_error_stage(stage)) {
        mavo_string_printf(state->status, "%s\n#[%d-%d]",
                           update_task_error_message(state->stage, state->stage_progress),
                           state->stage, state->stage_progress);
    } else {
        mavo_string_set_str(state->status, update_task_stage_descr[stage]);
    }

    state->stage = stage;
    // Completed and Error lie outside this range and leave the completed points as they were.
    if(stage >= UpdateTaskStageReadManifest && stage <= UpdateTaskStageResourcesFileUnpack) {
        state->completed_stages_points = update_task_points_below(update_task, stage);
    }
    // An error keeps the progress at which the failure happened.
    if(!update_task_is_error_stage(stage)) state->stage_progress = progress;
}

void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress) {
    mavo_check(update_task);
    mavo_check(stage < UpdateTaskStageMAX);
    UpdateTaskState* state = &update_task->state;

    if(stage != UpdateTaskStageProgress) {
        MAVO_LOG_I(TAG, "Stage %d, progress %d", stage, progress);
        // The first error's text stays.
        if(update_task_is_error_stage(stage) && update_task_is_error_stage(state->stage)) return;
        update_task_enter_stage(update_task, stage, progress);
    } else {
        // Only the percentage moves; the stage, its status text and the completed points stay.
        state->stage_progress = progress;
    }

    // The total is 0 until the groups are scheduled, which happens partway through the manifest
    // stage. Until then a fixed 1 is reported, which also keeps the division below from dividing
    // by zero.
    if(state->total_progress_points == 0) {
        state->overall_progress = 1;
    } else if(stage != UpdateTaskStageCompleted && !update_task_is_error_stage(stage)) {
        // The weight is that of state->stage, since the argument may be UpdateTaskStageProgress,
        // whose weight is 0. With a total of 50, UpdateTaskStageFlashWrite at 50 adds 50 * 20 /
        // 100 = 10 to the 25 completed points, and 35 * 100 / 50 gives 70 overall. Both divisions
        // round down.
        uint32_t stage_points = progress * update_task_stage_progress[state->stage].weight / 100;
        uint32_t overall =
            (state->completed_stages_points + stage_points) * 100 / state->total_progress_points;
        // A progress argument above 100 could carry the sum past the total, so the result is
        // capped before it is narrowed to a byte.
        state->overall_progress = overall > 100 ? 100 : (uint8_t)overall;
    }

    // Runs on the calling thread for plain percentages as well as stage changes, so a slow
    // callback holds up the update. The failed flag comes from the stored stage, not from the
    // argument.
    if(update_task->status_change_cb) {
        update_task->status_change_cb(mavo_string_get_cstr(state->status), state->overall_progress,
                                      update_task_is_error_stage(state->stage),
                                      update_task->status_change_cb_state);
    }
}
