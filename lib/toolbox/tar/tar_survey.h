#pragma once

// What extracting an archive would create, learnt from its headers alone: the installer's check
// before it deletes anything, and the package builder's verdict on the same archive.

#include <stdbool.h>
#include <stdint.h>

#include "platform/tar/tar.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t files;
    uint32_t folders;
    uint32_t skipped; // entries extraction leaves out: other types, unsafe or too long names
    uint64_t file_bytes;
    uint64_t space_needed; // every file and folder rounded up to whole allocation units
} TarSurvey;

// The entries extraction recreates: a regular file or a folder whose name stays inside the
// destination ("/" itself is no folder to make).
bool tar_survey_entry_is_extracted(const TarHeader* header);

// Walks every header from the first, seeking over the data, and counts what extraction would
// create with `allocation_unit`-byte clusters. True only when the walk reaches the end record,
// which a damaged header, a stream that is not tar or an archive cut short never do.
bool tar_survey_walk(Tar* tar, uint32_t allocation_unit, TarSurvey* survey);

#ifdef __cplusplus
}
#endif
