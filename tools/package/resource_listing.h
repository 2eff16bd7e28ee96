#pragma once

// The resource manifest of a folder: the text file the installer reads to remove a resource set.
//
//   V:<version>
//   T:<creation time, seconds since 1970>
//   D:<folder>                      every folder, before what it holds
//   F:<md5, 32 hex digits>:<size>:<path>

#include <cstdint>
#include <filesystem>
#include <string>

inline constexpr const char* kResourceManifestName = "Manifest";

// Paths relative to `folder` with '/' separators, in name order. Empty `error` on success.
std::string resource_listing_build(const std::filesystem::path& folder, uint64_t timestamp, std::string& error);
