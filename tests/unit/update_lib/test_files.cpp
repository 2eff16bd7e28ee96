/*
 * Gives the tests scratch folders, whole-file reads and writes on the host, and shell commands.
 * temp_folder notes what it creates in one static list, whose destructor does the deleting, so a
 * test needs no clean-up of its own.
 */
#include "tests/unit/update_lib/test_files.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace test_files {

namespace {

// Removes every folder handed out when the program ends.
struct TempFolders {
    std::vector<fs::path> folders;
    ~TempFolders() {
        // With an error code remove_all does not throw on a file it cannot delete; an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        for(const auto& folder : folders) fs::remove_all(folder, ignored);
    }
} temp_folders;

}  // namespace

fs::path temp_folder(const std::string& name) {
    // The process number keeps test programs running side by side apart. Within one program a
    // repeated name empties the earlier folder.
    fs::path folder = fs::temp_directory_path() / ("update_lib_test_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    temp_folders.folders.push_back(folder);
    return folder;
}

std::vector<uint8_t> read_host(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_host(const fs::path& path, const std::vector<uint8_t>& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace test_files
