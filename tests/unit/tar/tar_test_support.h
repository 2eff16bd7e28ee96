#pragma once

#include "platform/tar/tar.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// An archive in memory behind the tar stream operations; reads past the end fail.
struct MemoryStream {
    std::vector<uint8_t> data;
    size_t position = 0;
    size_t seeks = 0;
    static const TarIo io;
};

struct WalkedEntry {
    std::string name;
    TarEntryType type;
    char type_flag;
    std::string linkname;
    std::vector<uint8_t> data;
    bool name_too_long;
};

struct Walk {
    std::vector<WalkedEntry> entries;
    TarError end; // what stopped the walk
};

// Visits every entry as an extractor would, reading file data in pieces of `piece` bytes (or
// skipping it if `piece` is 0), and stops at the first error other than TarErrorNameTooLong.
Walk tar_walk(const TarIo& io, void* context, size_t piece = 1000);
Walk tar_walk_memory(std::vector<uint8_t> archive, size_t piece = 1000);

std::vector<uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& data);

// A fresh folder under the system's temporary folder, removed with the object.
struct TemporaryFolder {
    TemporaryFolder();
    ~TemporaryFolder();
    std::filesystem::path path;
};

// Runs a shell command; returns its exit status and what it printed on standard output.
int run_command(const std::string& command, std::string* output = nullptr);
