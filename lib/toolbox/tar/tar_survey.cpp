/*
 * Adds up what an extraction would create by reading headers only. The walk sorts each entry into
 * files, folders or skipped, by the same name and type rules that unpacking applies, so a change
 * to one side must be made in the other. An unpack filter or name converter is not consulted, and
 * either can make the real result differ.
 */
#include "lib/toolbox/tar/tar_survey.h"

#include <string.h>

#include "lib/mavo/core/check.h"
#include "lib/toolbox/path.h"

static uint64_t tar_survey_round_up(uint64_t size, uint32_t unit) {
    // With 4096-byte units, 1 becomes 4096 and 4097 becomes 8192, while 0 stays 0.
    return (size + unit - 1) / unit * unit;
}

bool tar_survey_entry_is_extracted(const TarHeader* header) {
    mavo_check(header);
    if(header->type == TarEntryTypeFile) return path_is_contained(header->name);
    if(header->type == TarEntryTypeDirectory) return strcmp(header->name, "/") != 0 && path_is_contained(header->name);
    return false;
}

bool tar_survey_walk(Tar* tar, uint32_t allocation_unit, TarSurvey* survey) {
    mavo_check(tar);
    mavo_check(survey);
    // The rounding divides by it.
    mavo_check(allocation_unit > 0);
    memset(survey, 0, sizeof(*survey));
    TarHeader header;
    tar_rewind(tar);
    for(;;) {
        TarError error = tar_read_header(tar, &header);
        if(error == TarErrorNullRecord) return true;
        if(error != TarOk && error != TarErrorNameTooLong) return false;
        if(error == TarErrorNameTooLong || !tar_survey_entry_is_extracted(&header)) {
            survey->skipped++;
        } else if(header.type == TarEntryTypeFile) {
            survey->files++;
            survey->file_bytes += header.size;
            survey->space_needed += tar_survey_round_up(header.size, allocation_unit);
        } else {
            survey->folders++;
            survey->space_needed += allocation_unit;
        }
        tar_next(tar);
    }
}
