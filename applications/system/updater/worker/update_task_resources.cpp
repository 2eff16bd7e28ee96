// The resources group: remove what the old resource manifest lists, then unpack the new
// archive onto the main volume.

#include "applications/system/updater/worker/update_task_i.h"
#include "lib/mavo/core/log.h"
#include "lib/toolbox/tar/tar_archive.h"
#include "lib/toolbox/update_lib/resource_cleanup.h"

#define TAG "UpdateTask"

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

// The main volume's cluster size and free space.
static bool update_task_resources_volume(UpdateTask* update_task, uint32_t* cluster_bytes, uint64_t* free_bytes) {
    SDInfo info;
    if(storage_sd_info(update_task->storage, UPDATE_TASK_RESOURCES_DESTINATION, &info) != FSE_OK) return false;
    *cluster_bytes = (uint32_t)info.cluster_size * info.sector_size;
    return *cluster_bytes > 0 &&
           storage_common_fs_info(update_task->storage, UPDATE_TASK_RESOURCES_DESTINATION, NULL, free_bytes) == FSE_OK;
}

// Before the old set is removed: the archive must read to its end as unpacking will read it, and
// the new set must fit in the free space plus what the clean-up frees.
static bool update_task_resources_check(UpdateTask* update_task, TarArchive* archive) {
    uint32_t cluster_bytes = 0;
    uint64_t free_bytes = 0;
    if(!update_task_resources_volume(update_task, &cluster_bytes, &free_bytes)) {
        MAVO_LOG_E(TAG, "Main volume unreadable");
        return false;
    }
    TarSurvey survey;
    if(!tar_archive_survey(archive, cluster_bytes, &survey)) {
        MAVO_LOG_E(TAG, "Resource archive unreadable: not a complete plain tar archive");
        return false;
    }
    uint64_t freed = 0;
    if(!resource_cleanup_space_freed(
           update_task->storage, RESOURCE_MANIFEST_PATH, UPDATE_TASK_RESOURCES_DESTINATION, cluster_bytes, &freed)) {
        MAVO_LOG_E(TAG, "Manifest read failed");
        return false;
    }
    MAVO_LOG_I(
        TAG, "Resources: %lu files, %lu folders need %llu bytes; %llu free, %llu freed by the clean-up",
        (unsigned long)survey.files, (unsigned long)survey.folders, (unsigned long long)survey.space_needed,
        (unsigned long long)free_bytes, (unsigned long long)freed);
    if(survey.space_needed > free_bytes + freed) {
        MAVO_LOG_E(TAG, "Not enough space for the new resources");
        return false;
    }
    return true;
}

bool update_task_handle_resources(UpdateTask* update_task) {
    if(!update_task_has_group(update_task, UpdateTaskStageGroupResources)) return true;

    // Failures before the old set is touched are the resource stage's own.
    update_task_set_progress(update_task, UpdateTaskStageResourcesFileCleanup, 0);
    UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    const MavoString* archive_path = updater_manifest_get_path(manifest, UpdateManifestPathResources);
    TarArchive* archive = tar_archive_alloc(update_task->storage);
    bool success = tar_archive_open(archive, mavo_string_get_cstr(archive_path), TarOpenModeRead) &&
                   update_task_resources_check(update_task, archive) && update_task_cleanup_resources(update_task);
    if(success) {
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
