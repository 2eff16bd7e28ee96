#pragma once

// Removing the resource set that a resource manifest lists: every file, then every folder in
// reverse order of listing, so inner folders go before the folders that hold them.

#include <stdint.h>

#include "applications/services/storage/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RESOURCE_MANIFEST_PATH EXT_PATH("Manifest")

typedef enum {
    ResourceCleanupPhaseFiles,
    ResourceCleanupPhaseFolders,
} ResourceCleanupPhase;

typedef struct {
    // A phase begins (its progress is 0).
    void (*phase_cb)(ResourceCleanupPhase phase, void* context);
    // Progress within the phase, below 100.
    void (*progress_cb)(uint8_t progress, void* context);
    void* context;
} ResourceCleanupObserver;

// Removes what the manifest at `manifest_path` lists below `root`. A missing manifest removes
// nothing, and removal errors are only logged; false only when the manifest could not be read to
// its end. Paths that would leave `root`, empty paths and the manifest itself are skipped.
bool resource_cleanup_run(
    Storage* storage, const char* manifest_path, const char* root, const ResourceCleanupObserver* observer);

// The space the clean-up will free: every listed file that exists, rounded up to whole
// `allocation_unit`-byte clusters (folders are not counted). False when the manifest could not be
// read to its end; a missing manifest frees nothing.
bool resource_cleanup_space_freed(
    Storage* storage, const char* manifest_path, const char* root, uint32_t allocation_unit, uint64_t* freed);

#ifdef __cplusplus
}
#endif
