#pragma once

// Reports what the installer would check in a package, in its order, and the verdict.

#include <cstdint>
#include <filesystem>
#include <ostream>

#include "tools/package/package_builder.h"

struct InspectOptions {
    uint8_t device_target = kPackageDefaultTarget;
    uint32_t flash_base = kPackageFlashBase;
    uint32_t flash_end = kPackageFlashEnd;
};

// True if the installer would accept the package and every payload it names.
bool package_inspect(const std::filesystem::path& manifest_file, const InspectOptions& options, std::ostream& out);
