/*
 * Turns the JSON text of an update manifest into a filled UpdateManifest. One table of keys, kinds
 * and member offsets drives allocation, filling and freeing, so those three steps walk the same
 * list. A file is read into a temporary buffer and handed to the in-memory parser, which looks up
 * each key and stores its value. The config must come from updater_manifest_alloc, because filling
 * writes through string pointers created there. Prefixing the paths is a separate step that
 * belongs after filling and runs once, since a second run would prefix them again.
 */
#include "lib/toolbox/update_lib/update_manifest.h"

#include <cjson/cJSON.h>
#include <stddef.h>
#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "lib/toolbox/cjson_heap.h"
#include "lib/toolbox/path.h"

// A manifest is a few hundred bytes; anything far larger is not one, and must not exhaust the
// heap on its way to the parser.
#define UPDATE_MANIFEST_MAX_SIZE (64 * 1024)

typedef enum {
    ManifestValueNumber32,
    ManifestValueNumber8,
    ManifestValueString,
} ManifestValueKind;

// The kind decides how the bytes at the offset are written, so it must match the member's real
// type. Number32 on a uint8_t member would overwrite its neighbours.
typedef struct {
    const char* key;
    ManifestValueKind kind;
    size_t offset;
} ManifestField;

// A string member of UpdateManifest without a row here would stay null after allocation and would
// never be filled or freed.
static const ManifestField manifest_fields[] = {
    {"version", ManifestValueNumber32, offsetof(UpdateManifest, version)},
    {"target", ManifestValueNumber8, offsetof(UpdateManifest, target)},
    {"updater_stage_crc32", ManifestValueNumber32, offsetof(UpdateManifest, updater_stage_crc32)},
    {"updater_stage", ManifestValueString, offsetof(UpdateManifest, updater_stage)},
    {"updater_resources", ManifestValueString, offsetof(UpdateManifest, updater_resources)},
    {"updater_sil_fw", ManifestValueString, offsetof(UpdateManifest, updater_sil_fw)},
    {"updater_sil_radio_fw", ManifestValueString, offsetof(UpdateManifest, updater_sil_radio_fw)},
    {"updater_dfu", ManifestValueString, offsetof(UpdateManifest, updater_dfu)},
    {"update_name", ManifestValueString, offsetof(UpdateManifest, update_name)},
};

// Indexed by UpdateManifestPath.
static const size_t manifest_path_offsets[] = {
    offsetof(UpdateManifest, updater_stage),
    offsetof(UpdateManifest, updater_resources),
    offsetof(UpdateManifest, updater_sil_fw),
    offsetof(UpdateManifest, updater_sil_radio_fw),
    offsetof(UpdateManifest, updater_dfu),
};

#define MANIFEST_PATH_COUNT (sizeof(manifest_path_offsets) / sizeof(manifest_path_offsets[0]))

static MavoString** manifest_string_at(UpdateManifest* config, size_t offset) {
    return (MavoString**)((uint8_t*)config + offset);
}

UpdateManifest* updater_manifest_alloc(void) {
    UpdateManifest* config = (UpdateManifest*)calloc(1, sizeof(UpdateManifest));
    for(const ManifestField& field : manifest_fields) {
        if(field.kind == ManifestValueString) *manifest_string_at(config, field.offset) = mavo_string_alloc();
    }
    return config;
}

void updater_manifest_free(UpdateManifest* config) {
    if(!config) return;
    for(const ManifestField& field : manifest_fields) {
        if(field.kind == ManifestValueString) mavo_string_free(*manifest_string_at(config, field.offset));
    }
    free(config);
}

// Fraction dropped, negative gives 0; values past the type saturate rather than wrap.
static uint32_t manifest_number_to_u32(double number) {
    // Written as a negated test so that NaN, which fails every comparison, also gives 0.
    if(!(number > 0)) return 0;
    // Converting a double beyond the integer's range is undefined in C++, so the limit is tested
    // before the cast.
    if(number >= 4294967295.0) return UINT32_MAX;
    return (uint32_t)number;
}

// The integer value's low 8 bits, for negative values too.
static uint8_t manifest_number_low_byte(double number) {
    // The bounds lie just inside the int64_t range, which keeps the cast below defined; NaN and
    // the infinities fail the test and give 0.
    if(!(number > -9.2e18 && number < 9.2e18)) return 0;
    // For example, 300 gives 44 and -1 gives 255.
    return (uint8_t)((uint64_t)(int64_t)number & 0xFF);
}

// A missing key arrives as a null item, which fails both type tests. The member is then reset to 0
// or an empty string, so filling the same config again leaves nothing from the previous manifest.
static void manifest_fill_field(UpdateManifest* config, const ManifestField* field, const cJSON* item) {
    uint8_t* slot = (uint8_t*)config + field->offset;
    switch(field->kind) {
    case ManifestValueNumber32:
        *(uint32_t*)slot = cJSON_IsNumber(item) ? manifest_number_to_u32(item->valuedouble) : 0;
        break;
    case ManifestValueNumber8:
        *slot = cJSON_IsNumber(item) ? manifest_number_low_byte(item->valuedouble) : 0;
        break;
    case ManifestValueString:
        mavo_string_set_str(*(MavoString**)slot, cJSON_IsString(item) ? item->valuestring : "");
        break;
    }
}

bool updater_manifest_init_from_memory(UpdateManifest* config, const char* json_data, size_t json_size) {
    mavo_check(config);
    mavo_check(json_data);
    mavo_check(json_size > 0);
    cjson_heap_init();
    cJSON* root = cJSON_ParseWithLength(json_data, json_size);
    // The config is still untouched here, so text that does not parse leaves its earlier values in
    // place.
    if(!root) return false;
    for(const ManifestField& field : manifest_fields) {
        manifest_fill_field(config, &field, cJSON_GetObjectItem(root, field.key));
    }
    cJSON_Delete(root);
    return true;
}

bool updater_manifest_init_from_file(UpdateManifest* config, File* file) {
    mavo_check(config);
    mavo_check(file);
    uint32_t size = (uint32_t)storage_file_size(file);
    if(size == 0 || size > UPDATE_MANIFEST_MAX_SIZE) return false;
    char* text = (char*)malloc(size + 1);
    // A short read counts as failure, so a truncated manifest never reaches the parser.
    bool ok = storage_file_read(file, text, size) == size;
    if(ok) {
        text[size] = '\0';
        ok = updater_manifest_init_from_memory(config, text, size);
    }
    free(text);
    return ok;
}

void updater_manifest_prefix_paths(UpdateManifest* config, const char* prefix) {
    mavo_check(config);
    mavo_check(prefix);
    MavoString* joined = mavo_string_alloc();
    for(size_t offset : manifest_path_offsets) {
        MavoString* path = *manifest_string_at(config, offset);
        // An empty path means the payload is absent; joining it would turn it into the folder
        // itself.
        if(mavo_string_empty(path)) continue;
        path_concat(prefix, mavo_string_get_cstr(path), joined);
        mavo_string_set(path, joined);
    }
    mavo_string_free(joined);
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* config) {
    mavo_check(config);
    return config->updater_stage_crc32;
}

uint8_t updater_manifest_get_target(const UpdateManifest* config) {
    mavo_check(config);
    return config->target;
}

uint32_t updater_manifest_get_version(const UpdateManifest* config) {
    mavo_check(config);
    return config->version;
}

// Returns the config's own string, not a copy, so it must not be used after updater_manifest_free.
MavoString* updater_manifest_get_path(UpdateManifest* config, UpdateManifestPath field) {
    mavo_check(config);
    // The cast makes a negative value huge, so one comparison rejects both ends.
    if((size_t)field >= MANIFEST_PATH_COUNT) return NULL;
    return *manifest_string_at(config, manifest_path_offsets[field]);
}
