// The resources group: remove what the old resource manifest lists, then unpack the new
// archive onto the main volume.

#include "applications/system/updater/worker/update_task_i.h"
#include "lib/toolbox/tar/tar_archive.h"

#define UPDATE_TASK_RESOURCES_DESTINATION STORAGE_EXT_PATH_PREFIX

typedef struct {
    UpdateTask* update_task;
    TarArchive* archive;
} UpdateTaskUnpackProgress;

// Accepts every entry; reports how far into the archive file the walk has come.
static bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    (void)name;
    (void)is_directory;
    UpdateTaskUnpackProgress* unpack = (UpdateTaskUnpackProgress*)context;
    int32_t processed = 0;
    int32_t total = 0;
    if(tar_archive_get_read_progress(unpack->archive, &processed, &total)) {
        // Wide enough for archives beyond 21 MB.
        int64_t percent = (int64_t)processed * 100 / ((int64_t)total + 1);
        update_task_set_progress(unpack->update_task, UpdateTaskStageProgress, (uint8_t)percent);
    }
    return true;
}

bool update_task_handle_resources(UpdateTask* update_task) {
    if(!update_task_has_group(update_task, UpdateTaskStageGroupResources)) return true;

    UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    const MavoString* archive_path = updater_manifest_get_path(manifest, UpdateManifestPathResources);
    TarArchive* archive = tar_archive_alloc(update_task->storage);
    bool success = tar_archive_open(archive, mavo_string_get_cstr(archive_path), TarOpenModeRead);
    if(success) {
        update_task_cleanup_resources(update_task);
        update_task_set_progress(update_task, UpdateTaskStageResourcesFileUnpack, 0);
        UpdateTaskUnpackProgress unpack = {update_task, archive};
        tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &unpack);
        success = tar_archive_unpack_to(archive, UPDATE_TASK_RESOURCES_DESTINATION, NULL);
        // Entries report their progress before they are extracted, so only the end says 100.
        if(success) update_task_set_progress(update_task, UpdateTaskStageProgress, 100);
    }
    tar_archive_free(archive);
    return success;
}
