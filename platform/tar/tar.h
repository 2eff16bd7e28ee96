#pragma once

#include <stddef.h>
#include <stdint.h>

// Reader and writer of POSIX tar archives (ustar and v7 headers, GNU long names) over
// caller-supplied stream operations, in 512-byte records.
//
// Reading: tar_read_header, then any number of tar_read_data calls, then tar_next; repeat until
// tar_read_header returns TarErrorNullRecord (the end) or another error (a damaged archive).
// Writing: a header, then exactly its declared size of data, for every entry, then tar_finalize.

#define TAR_RECORD_SIZE 512
#define TAR_NAME_MAX 256 // longest path kept: a GNU long name, or ustar prefix + "/" + name
#define TAR_LINKNAME_MAX 100

typedef enum {
    TarOk = 0,
    TarErrorRead, // the stream failed or ended early
    TarErrorWrite,
    TarErrorSeek,
    TarErrorBadChecksum,
    TarErrorBadField, // a numeric field is not an octal number, or a value does not fit one
    TarErrorNameTooLong, // the header is filled with the name cut short; tar_next still skips the entry
    TarErrorNullRecord, // the end-of-archive record
} TarError;

typedef enum {
    TarEntryTypeFile,
    TarEntryTypeDirectory,
    TarEntryTypeOther, // links, devices, FIFOs, extension headers: never extracted
} TarEntryType;

typedef struct {
    char name[TAR_NAME_MAX + 1];
    char linkname[TAR_LINKNAME_MAX + 1];
    uint64_t mode;
    uint64_t owner;
    uint64_t group;
    uint64_t size;
    uint64_t mtime;
    char type_flag; // as stored: '0', '5', '2', ...
    TarEntryType type;
} TarHeader;

// Each operation returns true only if it carried out the whole request. Operations a stream does
// not need may be null (write for a reader; read and seek for a writer; close).
typedef struct {
    bool (*read)(void* context, void* data, size_t size);
    bool (*write)(void* context, const void* data, size_t size);
    bool (*seek)(void* context, uint64_t position); // absolute, from the start of the archive
    void (*close)(void* context);
} TarIo;

typedef struct Tar Tar;

Tar* tar_alloc(const TarIo* io, void* context);
// Calls the close operation.
void tar_free(Tar* tar);

// Reading.
TarError tar_read_header(Tar* tar, TarHeader* header);
// `size` must not exceed what is left of the entry's data.
TarError tar_read_data(Tar* tar, void* data, size_t size);
// Moves to the header after the current entry (or past a damaged record).
void tar_next(Tar* tar);
// Back to the first header.
void tar_rewind(Tar* tar);

// Writing. Names longer than 100 characters are split into the ustar prefix where possible.
TarError tar_write_file_header(Tar* tar, const char* name, uint64_t size);
TarError tar_write_dir_header(Tar* tar, const char* name);
TarError tar_write_data(Tar* tar, const void* data, size_t size);
// Pads the last entry and writes the two end-of-archive records.
TarError tar_finalize(Tar* tar);
