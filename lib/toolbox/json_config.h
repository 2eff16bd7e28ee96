#pragma once

// A JSON object kept in a file: read once at open, written back at free if anything changed.

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,
    JsonConfigStatusError = 2,
} JsonConfigStatus;

typedef struct JsonConfig JsonConfig;

JsonConfig* json_config_alloc(void);
// Writes a pending change first; a failed write is JsonConfigStatusError.
JsonConfigStatus json_config_free(JsonConfig* inst);

// Missing: the file was empty or not a JSON object, and a new empty object stands in for it.
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);
// Without a number under the key: Missing, and `val` becomes the default (also written under
// the key) when one is given.
JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val, const int* val_default);
JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int val);

// One value through a whole open, read or write, free cycle.
JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* val, const int* val_default);
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int val);

#ifdef __cplusplus
}
#endif
