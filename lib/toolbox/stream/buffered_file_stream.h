#pragma once

// A file stream behind a 1024-byte cache: reads and writes cost one storage request per cache
// fill or flush instead of one per call.

#include "applications/services/storage/storage.h"
#include "lib/toolbox/stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

Stream* buffered_file_stream_alloc(Storage* storage);
bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                               FS_OpenMode open_mode);
// Writes pending data first; when that fails the file stays open and the answer is false.
bool buffered_file_stream_close(Stream* stream);
// Writes pending data to the file.
bool buffered_file_stream_sync(Stream* stream);
FS_Error buffered_file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
