/*
 * Carries a storage call from a client thread to the service as one message: a command number, the
 * arguments for that command and a place for the result. The command selects both the handler that
 * runs and the member of SAData that handler reads, so the two have to be filled in as a pair.
 * Buffers, paths and result pointers inside the records belong to the caller, and handlers read
 * and write straight through them. They must therefore stay valid until the service releases the
 * message's lock, which is its last step for a request.
 */
#pragma once

// The request records that travel from a client to the storage service.

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "lib/mavo/core/api_lock.h"
#include "lib/mavo/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STORAGE_QUEUE_SIZE 8

typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    MavoThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

// Shares the File object with file opens; whether a File stands for a file or a directory depends
// on the command that opened it.
typedef struct {
    File* file;
    const char* path;
    MavoThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    MavoThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    MavoThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    MavoThreadId thread_id;
} SADataCFSInfo;

// The string is both input and output: the handler rewrites it in place and leaves return_data
// untouched.
typedef struct {
    MavoString* path;
    MavoThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    MavoThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    uint32_t id;
} SADataError;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    MavoThreadId thread_id;
} SADataPath;

typedef struct {
    const char* path;
    SDInfo* info;
    MavoThreadId thread_id;
} SADataSDInfo;

typedef struct {
    bool readonly;
} SADataReadOnly;

// Nothing in the union tells which member is live; only the command in StorageMessage does.
typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataError error;
    SADataFile file;
    SADataPath path;
    SADataSDInfo sdinfo;
    SADataReadOnly readonly;
} SAData;

typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

// The values index the handler table in storage_processing.cpp, so a new command goes at the end
// with its handler in the same position.
typedef enum : uint8_t {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
} StorageCommand;

typedef struct {
    MavoApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

#ifdef __cplusplus
}
#endif
