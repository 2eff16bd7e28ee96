/*
 * Keeps integer settings in a cJSON tree between one read of the file and at most one write. The
 * calls go in the order alloc, open, any number of reads and writes, free; reads and writes work
 * on the tree alone and mark it when it changes. The file is written back in json_config_free, so
 * a change is lost without that call. The single-value functions run the whole sequence for one
 * key.
 */
#include "lib/toolbox/json_config.h"

#include <cjson/cJSON.h>
#include <stdlib.h>
#include <string.h>

#include "applications/services/storage/storage.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/record.h"
#include "lib/toolbox/cjson_heap.h"

struct JsonConfig {
    // Own copy of the path. Once set it stays set, even when loading fails, so an object can be
    // opened only once.
    char* file_path;
    // Null before open and after a failed one; reading or writing a key then trips mavo_check.
    cJSON* root;
    bool write_pending;
};

// The zeroed memory matters: open recognises a fresh object by its null file_path, and free skips
// storing when root is null.
JsonConfig* json_config_alloc(void) {
    return (JsonConfig*)calloc(1, sizeof(JsonConfig));
}

static void json_config_start_empty(JsonConfig* inst) {
    inst->root = cJSON_CreateObject();
    // Marked as changed at once, so that the file receives a valid empty object even if no key is
    // ever written.
    inst->write_pending = true;
}

static JsonConfigStatus json_config_load(JsonConfig* inst, File* file) {
    // A file created by this very open has size 0 and is handled like an empty one.
    if(!storage_file_open(file, inst->file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) return JsonConfigStatusError;
    size_t size = (size_t)storage_file_size(file);
    if(size == 0) {
        json_config_start_empty(inst);
        return JsonConfigStatusMissing;
    }
    char* text = (char*)malloc(size + 1);
    size_t read = storage_file_read(file, text, size);
    // On a short read root stays null, which keeps json_config_free from overwriting content that
    // was never fully loaded.
    if(read != size) {
        free(text);
        return JsonConfigStatusError;
    }
    text[read] = '\0';
    inst->root = cJSON_ParseWithLength(text, read);
    free(text);
    // A valid JSON text that is not an object could not take keys: replace it like garbage.
    if(!cJSON_IsObject(inst->root)) {
        // root is null here if the text did not parse, which cJSON_Delete accepts, or a value such
        // as an array, which must be released before it is replaced.
        cJSON_Delete(inst->root);
        json_config_start_empty(inst);
        return JsonConfigStatusMissing;
    }
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    mavo_check(inst);
    mavo_check(file_path);
    mavo_check(inst->file_path == NULL, "JsonConfig opened twice");
    cjson_heap_init();
    inst->file_path = strdup(file_path);

    Storage* storage = (Storage*)mavo_record_open(RECORD_STORAGE);
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = json_config_load(inst, file);
    storage_file_free(file);
    mavo_record_close(RECORD_STORAGE);
    return status;
}

JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val, const int* val_default) {
    mavo_check(inst);
    mavo_check(inst->root);
    mavo_check(key);
    mavo_check(val);
    const cJSON* item = cJSON_GetObjectItem(inst->root, key);
    // A value of another type, such as the string "5", counts as missing too, and a given default
    // then replaces it.
    if(cJSON_IsNumber(item)) {
        *val = item->valueint;
        return JsonConfigStatusOk;
    }
    if(val_default) {
        json_config_write_int(inst, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int val) {
    mavo_check(inst);
    mavo_check(inst->root);
    mavo_check(key);
    // Adding a number does not replace an entry of the same name: both would stay in the object
    // and a lookup would keep finding the older one.
    cJSON_DeleteItemFromObject(inst->root, key);
    cJSON_AddNumberToObject(inst->root, key, val);
    inst->write_pending = true;
    return JsonConfigStatusOk;
}

static JsonConfigStatus json_config_store(const JsonConfig* inst) {
    char* text = cJSON_Print(inst->root);
    size_t size = strlen(text);
    Storage* storage = (Storage*)mavo_record_open(RECORD_STORAGE);
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    if(storage_file_open(file, inst->file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
       storage_file_write(file, text, size) == size) {
        status = JsonConfigStatusOk;
    }
    storage_file_free(file);
    mavo_record_close(RECORD_STORAGE);
    free(text);
    return status;
}

JsonConfigStatus json_config_free(JsonConfig* inst) {
    mavo_check(inst);
    JsonConfigStatus status = JsonConfigStatusOk;
    // root is null if open failed or was never called, and then there is nothing to store.
    if(inst->root && inst->write_pending) status = json_config_store(inst);
    cJSON_Delete(inst->root);
    free(inst->file_path);
    free(inst);
    return status;
}

JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* val, const int* val_default) {
    mavo_check(val);
    JsonConfig* inst = json_config_alloc();
    JsonConfigStatus status = json_config_open(inst, file_path);
    // After an error there is no tree to read from, so the default is handed out here without
    // being stored.
    if(status == JsonConfigStatusError) {
        if(val_default) *val = *val_default;
    } else {
        status = json_config_read_int(inst, key, val, val_default);
    }
    // This is also the step that saves a default added by json_config_read_int.
    json_config_free(inst);
    return status;
}

JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int val) {
    JsonConfig* inst = json_config_alloc();
    JsonConfigStatus status = json_config_open(inst, file_path);
    if(status != JsonConfigStatusError) {
        json_config_write_int(inst, key, val);
    }
    JsonConfigStatus written = json_config_free(inst);
    // With no tree to store, json_config_free answers Ok after a failed open, so the earlier error
    // has to take precedence.
    return status == JsonConfigStatusError ? status : written;
}
