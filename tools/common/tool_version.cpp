/*
 * Joins a tool's name, commit hash, "-dirty" when flagged, branch and date.
 */
#include "tools/common/tool_version.h"

#include "version_build.h"

std::string tool_version(const std::string& tool) {
    return tool + " " + VERSION_BUILD_GIT_HASH + (VERSION_BUILD_DIRTY ? "-dirty" : "") + " (" +
           VERSION_BUILD_GIT_BRANCH + ", " + VERSION_BUILD_DATE + ")";
}
