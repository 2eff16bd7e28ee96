#pragma once

// Packs a host folder into a resource archive: a ustar archive, optionally compressed in the
// HSDS container.

#include <cstdint>
#include <filesystem>
#include <string>

struct ResourcePackOptions {
    bool compress = false;
    uint8_t window_sz2 = 13;
    uint8_t lookahead_sz2 = 6;
};

// Every folder and regular file below `folder`, in name order with each folder before its
// contents, named relative to `folder` with '/' separators. Any other kind of entry (a symbolic
// link, a device) is refused rather than silently left out. On failure returns false with the
// reason in `error`; the archive may then be incomplete.
bool resource_pack_folder(const std::filesystem::path& folder, const std::filesystem::path& archive,
                          const ResourcePackOptions& options, std::string& error);
