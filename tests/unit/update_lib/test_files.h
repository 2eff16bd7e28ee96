#pragma once

// Helpers shared by the update library's host tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>


namespace test_files {

inline std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A fresh, empty folder under the system's temporary folder.
std::filesystem::path temp_folder(const std::string& name);
std::vector<uint8_t> read_host(const std::filesystem::path& path);
void write_host(const std::filesystem::path& path, const std::vector<uint8_t>& data);
// Runs a shell command; true if it exited 0.
bool run(const std::string& command);

}  // namespace test_files
