#pragma once

// A tar archive on the storage, plain or as a compressed stream, and its extraction below a
// folder.

#include <stdint.h>

#include "applications/services/storage/storage.h"
#include "lib/mavo/core/mavo_string.h"
#include "lib/toolbox/tar/tar_survey.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
} TarOpenMode;

typedef struct TarArchive TarArchive;

// Called for every entry before it is extracted; false leaves the entry out.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);
// May rewrite a file entry's name before it is joined to the destination.
typedef void (*TarArchiveNameConverter)(MavoString* name);

TarArchive* tar_archive_alloc(Storage* storage);
void tar_archive_free(TarArchive* archive);

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);
// Succeeds only when the walk reaches the archive's end record. Entries whose names would leave
// the destination are skipped with a warning.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);
// What unpacking the open archive would create (tar_survey_walk); true only for an archive that
// unpacking can read to its end record.
bool tar_archive_survey(TarArchive* archive, uint32_t allocation_unit, TarSurvey* survey);
// The position in the archive file and its size (compressed bytes for a compressed archive);
// false for an archive opened for writing.
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total);

#ifdef __cplusplus
}
#endif
