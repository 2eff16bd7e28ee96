#pragma once

// The build's version record: what was built, from which commit and branch, for which board.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VERSION_MAGIC 0xBE40
#define VERSION_MAJOR 1
#define VERSION_MINOR 1

typedef struct {
    uint16_t magic;
    uint8_t major;
    uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;
    const char* version;
    uint8_t target;
    bool build_is_dirty;
    const char* firmware_origin;
    const char* git_origin;
} Version;

// The record of this build.
const Version* version_get(void);

// Each accessor reads the given record, or this build's own record when given NULL.
const char* version_get_githash(const Version* version);
const char* version_get_gitbranch(const Version* version);
// The record has no branch number: always "0".
const char* version_get_gitbranchnum(const Version* version);
const char* version_get_builddate(const Version* version);
const char* version_get_version(const Version* version);
uint8_t version_get_target(const Version* version);
// False when given NULL.
bool version_get_dirty_flag(const Version* version);

#ifdef __cplusplus
}
#endif
