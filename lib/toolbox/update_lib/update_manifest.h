#pragma once

// The update package's JSON manifest: format version, hardware target, the stage file with its
// CRC-32 and the paths of the optional payloads.

#include <stddef.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "lib/mavo/core/mavo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    MavoString* updater_stage;
    MavoString* updater_resources;
    MavoString* updater_sil_fw;
    MavoString* updater_sil_radio_fw;
    MavoString* updater_dfu;
    MavoString* update_name;
    uint8_t target;
} UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* config);

// Reads the whole open file from its current position.
bool updater_manifest_init_from_file(UpdateManifest* config, File* file);
// False only for text that is not JSON; missing keys or keys of another type keep their defaults.
bool updater_manifest_init_from_memory(UpdateManifest* config, const char* json_data, size_t json_size);
// Makes every non-empty payload path relative to `prefix` (the manifest's folder).
void updater_manifest_prefix_paths(UpdateManifest* config, const char* prefix);

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* config);
uint8_t updater_manifest_get_target(const UpdateManifest* config);
uint32_t updater_manifest_get_version(const UpdateManifest* config);
// Null for a field outside UpdateManifestPath.
MavoString* updater_manifest_get_path(UpdateManifest* config, UpdateManifestPath field);

#ifdef __cplusplus
}
#endif
