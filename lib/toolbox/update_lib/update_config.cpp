/*
 * Finds, loads and checks the manifest of a firmware update. The path of the manifest can be
 * fetched from a small pointer file, and loading then parses the manifest, makes its paths
 * complete and tests it against this device. One UpdateConfig carries the storage handle, a single
 * file object and the parsed manifest through these steps. The file object serves first the
 * manifest and then the updater stage, so it has to be closed in between. The manifest in the
 * state is fit for use only after a load that returned UpdateConfigValidationOK.
 */
#include "lib/toolbox/update_lib/update_config.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "lib/mavo/core/record.h"
#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/path.h"
#include "targets/main_board/mavo_hal/mavo_hal_version.h"

#define TAG "Updater"
#define UPDATE_POINTER_READ_MAX 255

// Opens the storage record that update_config_free closes again, so each state needs exactly one
// matching free.
UpdateConfig* update_config_alloc(void) {
    UpdateConfig* state = (UpdateConfig*)calloc(1, sizeof(UpdateConfig));
    state->storage = (Storage*)mavo_record_open(RECORD_STORAGE);
    state->file = storage_file_alloc(state->storage);
    state->config = updater_manifest_alloc();
    return state;
}

void update_config_free(UpdateConfig* state) {
    mavo_check(state);
    updater_manifest_free(state->config);
    // The file object was allocated from the storage, so it goes before the storage record is
    // closed.
    storage_file_free(state->file);
    mavo_record_close(RECORD_STORAGE);
    free(state);
}

// The manifest still belongs to the state: the caller must not free it, and the pointer is dead
// after update_config_free.
UpdateManifest* update_config_get_manifest(const UpdateConfig* state) {
    mavo_check(state);
    return state->config;
}

static bool update_config_read_pointer(File* file, MavoString* manifest_path_output) {
    if(!storage_file_open(file, UPDATE_POINTER_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MAVO_LOG_E(
            TAG, "Ptr open failed: %s, Err: %s", UPDATE_POINTER_FILE_PATH,
            storage_error_get_desc(storage_file_get_error(file)));
        return false;
    }
    // One byte more than is ever read, so a full read of 255 bytes still leaves room for the
    // terminator at index 255.
    char buffer[UPDATE_POINTER_READ_MAX + 1];
    uint16_t bytes_read = (uint16_t)storage_file_read(file, buffer, UPDATE_POINTER_READ_MAX);
    FS_Error error = storage_file_get_error(file);
    // An empty pointer file counts as a failure even though the read itself reports no error.
    if(error != FSE_OK || bytes_read == 0 || bytes_read > UPDATE_POINTER_READ_MAX) {
        MAVO_LOG_E(TAG, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(error), bytes_read);
        return false;
    }
    buffer[bytes_read] = '\0';
    // The bytes are taken as they stand, with nothing trimmed, so the pointer file must hold just
    // the path.
    mavo_string_set_str(manifest_path_output, buffer);
    MAVO_LOG_D(TAG, "Update path read: '%s'", buffer);
    return true;
}

bool update_config_read_pointer_file(Storage* storage, MavoString* manifest_path_output) {
    mavo_check(storage);
    mavo_check(manifest_path_output);
    File* file = storage_file_alloc(storage);
    // Cleared first, so that on failure the caller gets an empty string and not an old path.
    mavo_string_reset(manifest_path_output);
    MAVO_LOG_D(TAG, "Reading ptr: %s", UPDATE_POINTER_FILE_PATH);
    bool ok = update_config_read_pointer(file, manifest_path_output);
    storage_file_free(file);
    return ok;
}

// Opens the stage path as it stands in the manifest, so the folder must have been put in front of
// it beforehand. The file object must be closed on entry, and it is closed again on each way out.
static UpdateConfigValidation update_config_check_stage(UpdateConfig* state) {
    const char* stage_path = mavo_string_get_cstr(state->config->updater_stage);
    if(stage_path[0] == '\0') {
        MAVO_LOG_E(TAG, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    if(!storage_file_open(state->file, stage_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(state->file);
        MAVO_LOG_E(TAG, "Failed to open stage file %s", stage_path);
        return UpdateConfigValidationStageMissing;
    }
    uint32_t crc = crc32_calc_file(state->file, NULL, NULL);
    // Closed before the comparison, so that a mismatch leaves the file object ready for reuse too.
    storage_file_close(state->file);
    uint32_t expected = state->config->updater_stage_crc32;
    if(crc != expected) {
        MAVO_LOG_E(
            TAG, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage_path, (unsigned long)expected,
            (unsigned long)crc);
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

// The first check that fails decides the result: a manifest with both a wrong version and a wrong
// target is reported as outdated. The stage comes last because its CRC means reading a file, while
// the other checks only compare numbers. A refused manifest may still have filled state->config,
// so callers must go by the result.
UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path) {
    mavo_check(state);
    mavo_check(update_manifest_path);
    MavoString* folder = mavo_string_alloc();
    path_extract_dirname(update_manifest_path, folder);
    UpdateConfigValidation result = UpdateConfigValidationOK;

    if(!storage_file_open(state->file, update_manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(state->file);
        MAVO_LOG_E(TAG, "Failed to open manifest '%s'", update_manifest_path);
        result = UpdateConfigValidationManifestPathInvalid;
    } else if(!updater_manifest_init_from_file(state->config, state->file)) {
        storage_file_close(state->file);
        MAVO_LOG_E(TAG, "Failed to read manifest '%s'", update_manifest_path);
        result = UpdateConfigValidationManifestInvalid;
    } else {
        // The stage check opens its own file through this same object.
        storage_file_close(state->file);
        UpdateManifest* manifest = state->config;
        // Stage names are relative to the folder of the manifest, so this must come before
        // update_config_check_stage opens the stage.
        updater_manifest_prefix_paths(manifest, mavo_string_get_cstr(folder));
        MAVO_LOG_I(TAG, "Updater stage from manifest: %s", mavo_string_get_cstr(manifest->updater_stage));
        uint8_t hw_target = mavo_hal_version_get_hw_target();
        if(manifest->version != UPDATE_MANIFEST_SUPPORTED_VERSION) {
            MAVO_LOG_E(
                TAG, "Manifest version mismatch: expected %d, got %lu", UPDATE_MANIFEST_SUPPORTED_VERSION,
                (unsigned long)manifest->version);
            result = UpdateConfigValidationOutdatedManifestVersion;
        } else if(manifest->target != hw_target) {
            MAVO_LOG_E(
                TAG, "Target mismatch: manifest for '%u', device is '%u'", manifest->target, hw_target);
            result = UpdateConfigValidationTargetMismatch;
        } else {
            result = update_config_check_stage(state);
        }
    }
    mavo_string_free(folder);
    return result;
}
