/*
 * Lets the storage service drive different volume implementations through one set of function
 * pointers, with File as the state that client and service share. Operations on an open File
 * return a plain result and the reason for a failure is read from the File, while those that work
 * on a path or a whole volume mostly return FS_Error directly. The pointers are const, so a table
 * is filled in once, by its initializer.
 */
#pragma once

// The client's handle of an open file or directory and the operation table that every volume
// implementation provides to the storage service.

#include <stdint.h>

#include "applications/services/storage/filesystem_api_defines.h"
#include "applications/services/storage/storage_sd_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Storage Storage;
typedef struct StorageData StorageData;

// Set by the client functions, not by the volume; storage_file_free picks the matching close
// request from it.
typedef enum : uint8_t {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

// file_id is the address of the volume's StorageFile entry, cut to 32 bits. It keeps its value
// after a close, so it does not prove by itself that the File is open.
typedef struct {
    uint32_t file_id;
    FileType type;
    FS_Error error_id;
    int32_t internal_error_id;
    Storage* storage;
} File;

typedef struct {
    bool (*const open)(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
    bool (*const close)(StorageData* storage, File* file);
    // Counts are 16 bits wide, which is why the client splits longer transfers into several
    // requests.
    uint16_t (*const read)(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read);
    uint16_t (*const write)(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write);
    bool (*const seek)(StorageData* storage, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(StorageData* storage, File* file);
    bool (*const truncate)(StorageData* storage, File* file);
    uint64_t (*const size)(StorageData* storage, File* file);
    bool (*const sync)(StorageData* storage, File* file);
    bool (*const eof)(StorageData* storage, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(StorageData* storage, File* file, const char* path);
    bool (*const close)(StorageData* storage, File* file);
    bool (*const read)(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(StorageData* storage, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(StorageData* storage, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(StorageData* storage, const char* path);
    FS_Error (*const mkdir)(StorageData* storage, const char* path);
    FS_Error (*const fs_info)(StorageData* storage, const char* fs_path, uint64_t* total_space,
                              uint64_t* free_space);
    // Takes no volume, only two paths; storage_path_already_open relies on it to recognise another
    // spelling of an open path.
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(StorageData* storage);
    FS_Error (*const unmount)(StorageData* storage);
    FS_Error (*const format)(StorageData* storage);
    FS_Error (*const info)(StorageData* storage, SDInfo* sd_info);
    const char* (*const prefix)(StorageData* storage);
} FS_Storage_Api;

typedef struct {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
    const FS_Storage_Api storage;
} FS_Api;

#ifdef __cplusplus
}
#endif
