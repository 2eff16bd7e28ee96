// The manifest stage: pointer file, manifest validation, the groups of this run and the
// existence of every payload they need. Each mark below is a stage progress value that the
// error table turns into the failure's message.

#include "applications/system/updater/worker/update_task_i.h"
#include "lib/mavo/core/check.h"
#include "targets/main_board/mavo_hal/mavo_hal_version.h"

// Each payload present in the manifest switches on its group; its existence is checked after
// its mark is set, in this order.
typedef struct {
    uint8_t mark;
    UpdateTaskStageGroup group;
    UpdateManifestPath path;
} UpdateTaskPayload;

static const UpdateTaskPayload update_task_payloads[] = {
    {60, UpdateTaskStageGroupFirmware, UpdateManifestPathDfu},
    {70, UpdateTaskStageGroup917, UpdateManifestPath917},
    {80, UpdateTaskStageGroup917Radio, UpdateManifestPath917Radio},
    {80, UpdateTaskStageGroupResources, UpdateManifestPathResources},
};

// Where a refused manifest leaves the stage, so that the error screen names the refusal: the
// marks the stage passes on success (13, 20, 50) alone would word them all "Manifest pointer
// error". A manifest that cannot be opened stays at 20.
static const uint8_t update_task_refusal_marks[] = {
    [UpdateConfigValidationOK] = 0,
    [UpdateConfigValidationManifestPathInvalid] = 20,
    [UpdateConfigValidationManifestFolderNotFound] = 20,
    [UpdateConfigValidationManifestInvalid] = 30,
    [UpdateConfigValidationStageMissing] = 30,
    [UpdateConfigValidationStageIntegrityError] = 30,
    [UpdateConfigValidationManifestPointerCreateError] = 20,
    [UpdateConfigValidationManifestPointerCheckError] = 20,
    [UpdateConfigValidationTargetMismatch] = 50,
    [UpdateConfigValidationOutdatedManifestVersion] = 40,
    [UpdateConfigValidationUnspecifiedError] = 20,
};

static UpdateTaskStageGroup update_task_groups_of(UpdateManifest* manifest) {
    unsigned groups = UpdateTaskStageGroupPrepare;
    for(const UpdateTaskPayload& payload : update_task_payloads) {
        if(!mavo_string_empty(updater_manifest_get_path(manifest, payload.path))) {
            groups |= payload.group;
        }
    }
    return (UpdateTaskStageGroup)groups;
}

static void update_task_mark(UpdateTask* update_task, uint8_t mark) {
    update_task_set_progress(update_task, UpdateTaskStageProgress, mark);
}

bool update_task_parse_manifest(UpdateTask* update_task) {
    mavo_check(update_task);
    UpdateTaskState* state = &update_task->state;
    state->stage_progress = 0;
    state->overall_progress = 0;
    state->total_progress_points = 0;
    state->completed_stages_points = 0;
    state->groups = UpdateTaskStageGroupMisc;

    update_task_set_progress(update_task, UpdateTaskStageReadManifest, 0);
    update_task_mark(update_task, 13);
    if(!mavo_hal_version_do_i_belong_here()) return false;

    MavoString* manifest_path = mavo_string_alloc();
    bool pointer_read = update_config_read_pointer_file(update_task->storage, manifest_path);
    UpdateConfigValidation validation = UpdateConfigValidationUnspecifiedError;
    if(pointer_read) {
        update_task_mark(update_task, 20);
        validation = update_config_load(update_task->config, mavo_string_get_cstr(manifest_path));
    }
    mavo_string_free(manifest_path);
    if(!pointer_read) return false;
    if(validation != UpdateConfigValidationOK) {
        mavo_check(validation < sizeof(update_task_refusal_marks));
        update_task_mark(update_task, update_task_refusal_marks[validation]);
        return false;
    }
    UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    if(!manifest) return false;
    update_task_mark(update_task, 50);

    update_task_schedule_groups(update_task, update_task_groups_of(manifest));

    for(const UpdateTaskPayload& payload : update_task_payloads) {
        update_task_mark(update_task, payload.mark);
        if(!update_task_has_group(update_task, payload.group)) continue;
        const MavoString* path = updater_manifest_get_path(manifest, payload.path);
        if(!storage_file_exists(update_task->storage, mavo_string_get_cstr(path))) return false;
    }

    update_task_mark(update_task, 100);
    return true;
}
