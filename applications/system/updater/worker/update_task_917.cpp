// The wireless groups: one image of the module through its boot loader, up to three attempts at
// falling link speeds.

#include "applications/system/updater/worker/sl_updater.h"
#include "applications/system/updater/worker/update_task_i.h"
#include "lib/mavo/core/log.h"

// Installs one of two module images by running the installer up to three times, each attempt one
// step further down the link-speed table. The caller's flag picks a constant record holding the
// image's path, stages and install timeout. While a run is going, the installer reports to a
// callback that turns its phases into task stages and percentages. A small record on the stack
// links the callback to the loop and remembers the best upload for the final report.
#define TAG "UpdateTask"
#define UPDATE_TASK_917_ATTEMPTS 3

typedef struct {
    const char* name;
    UpdateManifestPath path;
    UpdateTaskStage write_stage;
    UpdateTaskStage install_stage;
    uint8_t install_timeout_seconds;
} UpdateTask917Image;

static const UpdateTask917Image update_task_917_stack_image = {
    "917 NWP", UpdateManifestPath917Radio, UpdateTaskStage917RadioWrite, UpdateTaskStage917RadioInstall, 30};
static const UpdateTask917Image update_task_917_app_image = {
    "917 FW", UpdateManifestPath917, UpdateTaskStage917Write, UpdateTaskStage917Install, 15};

typedef struct {
    UpdateTask* update_task;
    const UpdateTask917Image* image;
    uint8_t furthest_upload; // over all attempts
} UpdateTask917Progress;

static void update_task_917_progress(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    UpdateTask917Progress* progress = (UpdateTask917Progress*)context;
    if(phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        if(percentage > progress->furthest_upload) progress->furthest_upload = percentage;
        // UpdateTaskStageProgress changes only the percentage, so the write stage entered by the
        // loop stays current.
        update_task_set_progress(progress->update_task, UpdateTaskStageProgress, percentage);
    } else if(progress->update_task->state.stage == progress->image->write_stage) {
        // Only the first report after the upload gets here: once the install stage is entered, the
        // test above no longer matches. Entering at 0 does not lower the overall figure, because
        // the write stage's whole weight now counts as completed.
        update_task_set_progress(progress->update_task, progress->image->install_stage, 0);
    }
}

bool update_task_write_917(UpdateTask* update_task, bool use_stack_image) {
    const UpdateTask917Image* image = use_stack_image ? &update_task_917_stack_image : &update_task_917_app_image;
    UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    const char* path = mavo_string_get_cstr(updater_manifest_get_path(manifest, image->path));

    MAVO_LOG_I(TAG, "Starting %s update from: %s", image->name, path);
    UpdateTask917Progress progress = {update_task, image, 0};
    SlUpdater* updater = sl_updater_alloc();
    sl_updater_set_progress_callback(updater, update_task_917_progress, &progress);

    bool success = false;
    // The speed index is attempt - 1, so attempts 1, 2 and 3 use rows 0, 1 and 2 of the table:
    // 921600, 460800 and 230400 baud.
    for(uint8_t attempt = 1; attempt <= UPDATE_TASK_917_ATTEMPTS && !success; attempt++) {
        MAVO_LOG_I(TAG, "Attempt %d/%d for %s update (baud_throttle_ratio: %d)", attempt,
                   UPDATE_TASK_917_ATTEMPTS, image->name, attempt - 1);
        // Every attempt uploads the image again, from the start.
        update_task_set_progress(update_task, image->write_stage, 0);
        success = sl_updater_run(updater, path, use_stack_image, image->install_timeout_seconds, attempt - 1);
        if(success) {
            MAVO_LOG_I(TAG, "%s flashed", image->name);
        } else {
            MAVO_LOG_W(TAG, "%s update attempt %d failed", image->name, attempt);
            if(attempt == UPDATE_TASK_917_ATTEMPTS) {
                MAVO_LOG_E(TAG, "%s update failed after all retries", image->name);
            }
        }
    }

    // The updater was given a pointer to the local progress record, so it must not outlive this
    // function.
    sl_updater_free(updater);
    // A failure is the image's write failure, placed at the furthest any attempt uploaded.
    update_task_set_progress(update_task, image->write_stage, success ? 100 : progress.furthest_upload);
    return success;
}
