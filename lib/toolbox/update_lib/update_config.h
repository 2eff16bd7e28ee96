#pragma once

// The pointer file that names the package's manifest, and the validation of the package before
// any stage runs.

#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "lib/mavo/core/mavo_string.h"
#include "lib/toolbox/update_lib/update_manifest.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_POINTER_FILE_PATH EXT_PATH(".sys_update.txt")
#define UPDATE_MANIFEST_SUPPORTED_VERSION 1

typedef enum : uint8_t {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

typedef struct {
    Storage* storage;
    File* file; // the manifest first, then the stage file
    UpdateManifest* config;
} UpdateConfig;

UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* state);

// The manifest path exactly as stored in the pointer file (at most 255 bytes).
bool update_config_read_pointer_file(Storage* storage, MavoString* manifest_path_output);
// Loads the manifest, resolves its paths against its folder and checks version, target and the
// stage file's CRC-32, in that order; the first failure decides the result.
UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path);
UpdateManifest* update_config_get_manifest(const UpdateConfig* state);

#ifdef __cplusplus
}
#endif
