/*
 * Deletes what a resource manifest lists below a root folder, and can work out beforehand how much
 * space that frees. One reader is passed over the manifest three times: forwards to count the
 * entries, forwards again to remove files, then backwards to remove folders. The counts serve only
 * the progress figures. Both the removal and the space estimate get their paths from the same
 * filter, so they pass over the same unsuitable names. The reader keeps a failure flag, which is
 * looked at between the passes and decides the result.
 */
#include "lib/toolbox/update_lib/resource_cleanup.h"

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "lib/toolbox/path.h"
#include "lib/toolbox/update_lib/resource_manifest.h"

#define TAG "UpdateTask"

typedef struct {
    uint32_t files;
    uint32_t folders;
} ResourceCleanupCounts;

// Both start at 1: progress stays below 100 and never divides by zero.
static ResourceCleanupCounts resource_cleanup_count(ResourceManifestReader* reader) {
    // Three listed files give a count of 4, so their progress is 0, 25 and 50.
    ResourceCleanupCounts counts = {1, 1};
    for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_next(reader));) {
        if(entry->type == ResourceManifestEntryTypeFile) counts.files++;
        if(entry->type == ResourceManifestEntryTypeDirectory) counts.folders++;
    }
    return counts;
}

// Reading backwards can meet entries the forward count never reached (past a line that ended
// the forward reading): the progress stays below 100 all the same.
static uint8_t resource_cleanup_percent(uint32_t processed, uint32_t count) {
    // With a count of 4, a processed value of 7 is taken as 3 and gives 75.
    if(processed >= count) processed = count - 1;
    return (uint8_t)(processed * 100 / count);
}

// The join drops white space and slashes around the name, so only what remains can climb.
static bool resource_cleanup_name_is_contained(const MavoString* name) {
    // Trims a copy, since the name belongs to the reader's entry and is still needed for the join
    // and the log. For example, " /../x " is judged as "../x".
    MavoString* relative = mavo_string_alloc();
    mavo_string_set(relative, name);
    mavo_string_trim(relative, " \t\r\n");
    mavo_string_trim(relative, "/");
    bool contained = path_is_contained(mavo_string_get_cstr(relative));
    mavo_string_free(relative);
    return contained;
}

// The path an entry names below `root`, or false (with a warning) for a name the clean-up must
// never act on: empty, climbing out of `root`, or the manifest itself, which is being read.
static bool resource_cleanup_target(
    Storage* storage, const char* manifest_path, const char* root, const MavoString* name, MavoString* path) {
    // A file line that has a hash and a size but no path arrives here with an empty name, as does
    // a bare "D:". Joined to the root, it could only stand for the root itself.
    if(mavo_string_empty(name)) {
        MAVO_LOG_W(TAG, "Empty path in manifest, skipped");
        return false;
    }
    if(!resource_cleanup_name_is_contained(name)) {
        MAVO_LOG_W(TAG, "Unsafe path %s in manifest, skipped", mavo_string_get_cstr(name));
        return false;
    }
    path_concat(root, mavo_string_get_cstr(name), path);
    // This has to wait for the join: the entry's name is relative to the root, while manifest_path
    // is a full path.
    if(storage_common_equivalent_path(storage, mavo_string_get_cstr(path), manifest_path)) {
        MAVO_LOG_W(TAG, "Manifest names itself as %s, skipped", mavo_string_get_cstr(name));
        return false;
    }
    return true;
}

// Handles one entry and reports nothing back: a refused name or a failed removal does not stop the
// pass. The is_folder flag changes only the log text, as files and folders go through the same
// call.
static void resource_cleanup_remove(
    Storage* storage, const char* manifest_path, const char* root, const MavoString* name, bool is_folder) {
    MavoString* path = mavo_string_alloc();
    if(resource_cleanup_target(storage, manifest_path, root, name, path)) {
        if(is_folder) {
            MAVO_LOG_D(TAG, "Removing folder %s", mavo_string_get_cstr(path));
        } else {
            MAVO_LOG_D(TAG, "Removing %s", mavo_string_get_cstr(path));
        }
        FS_Error error = storage_common_remove(storage, mavo_string_get_cstr(path));
        if(error != FSE_OK && error != FSE_EXIST) {
            MAVO_LOG_E(TAG, "%s remove failed, cause %s", mavo_string_get_cstr(path), storage_error_get_desc(error));
        }
    }
    mavo_string_free(path);
}

static void resource_cleanup_files(
    Storage* storage, ResourceManifestReader* reader, const char* manifest_path, const char* root, uint32_t file_count,
    const ResourceCleanupObserver* observer) {
    // Counting left the reader at the end of its forward reading.
    resource_manifest_rewind(reader);
    observer->phase_cb(ResourceCleanupPhaseFiles, observer->context);
    uint32_t processed = 0;
    for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_next(reader));) {
        if(entry->type != ResourceManifestEntryTypeFile) continue;
        // The progress is sent before the removal and counts the entries already dealt with, so
        // the first one reports 0.
        observer->progress_cb(resource_cleanup_percent(processed++, file_count), observer->context);
        resource_cleanup_remove(storage, manifest_path, root, entry->name, false);
    }
}

// Runs after the files are gone, so that folders which held only listed files and folders are
// empty when their turn comes.
static void resource_cleanup_folders(
    Storage* storage, ResourceManifestReader* reader, const char* manifest_path, const char* root, uint32_t folder_count,
    const ResourceCleanupObserver* observer) {
    observer->phase_cb(ResourceCleanupPhaseFolders, observer->context);
    // Backward reading starts at the current position, so the reader is placed at the end rather
    // than wherever the files pass stopped.
    resource_manifest_reader_seek_to_end(reader);
    uint32_t processed = 0;
    // Lines "D:a" and "D:a/b" are met as a/b, then a. This relies on the manifest naming a parent
    // before its children.
    for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_previous(reader));) {
        if(entry->type != ResourceManifestEntryTypeDirectory) continue;
        observer->progress_cb(resource_cleanup_percent(processed++, folder_count), observer->context);
        resource_cleanup_remove(storage, manifest_path, root, entry->name, true);
    }
}

// Each pass starts only if the reader has not failed so far: a failure while counting means
// nothing is removed, and one during the files pass leaves the folders in place.
bool resource_cleanup_run(
    Storage* storage, const char* manifest_path, const char* root, const ResourceCleanupObserver* observer) {
    mavo_check(storage);
    mavo_check(manifest_path);
    mavo_check(root);
    mavo_check(observer && observer->phase_cb && observer->progress_cb);

    MAVO_LOG_D(TAG, "Cleaning up old manifest");
    ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
    bool ok = true;
    if(resource_manifest_reader_open(reader, manifest_path)) {
        ResourceCleanupCounts counts = resource_cleanup_count(reader);
        if(!resource_manifest_reader_failed(reader)) {
            resource_cleanup_files(storage, reader, manifest_path, root, counts.files, observer);
        }
        if(!resource_manifest_reader_failed(reader)) {
            resource_cleanup_folders(storage, reader, manifest_path, root, counts.folders, observer);
        }
        ok = !resource_manifest_reader_failed(reader);
        if(!ok) MAVO_LOG_E(TAG, "Manifest read failed");
    } else {
        // The result stays true, because without a manifest there is nothing to remove.
        MAVO_LOG_W(TAG, "No existing manifest");
    }
    resource_manifest_reader_free(reader);
    return ok;
}

// Adds up sizes without removing anything. With 4096-byte units, a file of 5000 bytes counts as
// (5000 + 4095) / 4096 = 2 units, or 8192 bytes, and an empty file as 0. If the reading fails, the
// sum so far stays in *freed.
bool resource_cleanup_space_freed(
    Storage* storage, const char* manifest_path, const char* root, uint32_t allocation_unit, uint64_t* freed) {
    mavo_check(storage);
    mavo_check(manifest_path);
    mavo_check(root);
    mavo_check(allocation_unit > 0);
    mavo_check(freed);
    *freed = 0;
    ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
    bool ok = true;
    if(resource_manifest_reader_open(reader, manifest_path)) {
        MavoString* path = mavo_string_alloc();
        for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_next(reader));) {
            if(entry->type != ResourceManifestEntryTypeFile) continue;
            // Uses the filter of the removal itself, so a file the clean-up would skip is not
            // promised as free space. The path is written anew for each entry.
            if(!resource_cleanup_target(storage, manifest_path, root, entry->name, path)) continue;
            FileInfo info;
            // A listed file that is already gone frees nothing, and a folder found under a file's
            // name is not counted.
            if(storage_common_stat(storage, mavo_string_get_cstr(path), &info) != FSE_OK || file_info_is_dir(&info)) {
                continue;
            }
            *freed += (info.size + allocation_unit - 1) / allocation_unit * allocation_unit;
        }
        mavo_string_free(path);
        ok = !resource_manifest_reader_failed(reader);
    }
    resource_manifest_reader_free(reader);
    return ok;
}
