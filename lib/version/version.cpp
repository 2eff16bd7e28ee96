/*
 * Holds the constant record of this build, filled from macros when the program is compiled, and
 * reads fields from it or from another record. The string accessors return pointers held by the
 * record, so callers must not free them.
 */
#include "lib/version/version.h"

#include "version_build.h"

static const Version version = {
    .magic = VERSION_MAGIC,
    .major = VERSION_MAJOR,
    .minor = VERSION_MINOR,
    .git_hash = VERSION_BUILD_GIT_HASH,
    .git_branch = VERSION_BUILD_GIT_BRANCH,
    .build_date = VERSION_BUILD_DATE,
    .version = VERSION_BUILD_VERSION,
    .target = VERSION_BUILD_TARGET,
    .build_is_dirty = VERSION_BUILD_DIRTY,
    .firmware_origin = "Official",
    .git_origin = VERSION_BUILD_GIT_ORIGIN,
};

// Gives the accessors their shared null rule in one place; the dirty flag does not use it.
static const Version* version_or_build(const Version* given) {
    return given ? given : &version;
}

const Version* version_get(void) {
    return &version;
}

const char* version_get_githash(const Version* given) {
    return version_or_build(given)->git_hash;
}

const char* version_get_gitbranch(const Version* given) {
    return version_or_build(given)->git_branch;
}

const char* version_get_gitbranchnum(const Version* given) {
    (void)given;
    return "0";
}

const char* version_get_builddate(const Version* given) {
    return version_or_build(given)->build_date;
}

const char* version_get_version(const Version* given) {
    return version_or_build(given)->version;
}

uint8_t version_get_target(const Version* given) {
    return version_or_build(given)->target;
}

bool version_get_dirty_flag(const Version* given) {
    // Null does not fall back to this build's record here, so a dirty build must pass
    // version_get() to see its own flag.
    return given ? given->build_is_dirty : false;
}
