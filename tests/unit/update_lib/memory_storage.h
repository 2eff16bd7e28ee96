#pragma once

// A storage of files held in memory, with the runtime services the update library calls, for
// host tests and fuzz targets that run the library's code without a simulated device.
//
// Every path opened for writing or made as a folder is checked against the allowed roots: one
// that would leave them aborts the process, so a fuzzer reports it as a crash.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace memory_storage {

struct State {
    std::map<std::string, std::vector<uint8_t>> files;
    std::set<std::string> folders = {"/ext", "/data"};
    std::vector<std::string> roots = {"/ext"};  // where writes may land
    std::vector<std::string> log;  // "<level letter> [<tag>] <message>"
    std::vector<std::string> removed;
    std::set<std::string> busy;  // paths whose first opens for writing fail
    uint32_t busy_failures = 0;
    uint8_t hw_target = 20;
    uint32_t flash_pages = 512;
    uint32_t delays_ms = 0;
    uint64_t bytes_read = 0;  // by every read of every file
    bool card_dead = false;    // reads, seeks and removes fail, as on a card that stopped answering
};

// Empties everything.
State& reset();
State& state();

// Copies a host folder's files below `card_folder`.
void load_folder(const std::filesystem::path& folder, const std::string& card_folder);

// True if some log line contains `text`.
bool log_contains(const std::string& text);

}  // namespace memory_storage
