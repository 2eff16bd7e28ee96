/*
 * Loads test files and finds the reference streams by listing the output directory, taking the
 * input name and both parameters from each file name.
 */
#include "tests/unit/lzss/lzss_test_data.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& path) {
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

fs::path reference_dir() {
    return LZSS_TESTDATA_DIR;
}

std::vector<ReferenceVector> reference_vectors() {
    std::vector<ReferenceVector> vectors;
    if(!fs::is_directory(reference_dir() / "out")) return vectors;
    // The whole name must match: archive.tar.w13l6.hs yields archive.tar, 13 and 6, while a name
    // ending in .hsds is passed over.
    const std::regex pattern(R"((.+)\.w(\d+)l(\d+)\.hs)");
    for(const auto& entry : fs::directory_iterator(reference_dir() / "out")) {
        std::smatch match;
        std::string file = entry.path().filename().string();
        if(!std::regex_match(file, match, pattern)) continue;
        vectors.push_back({file, reference_dir() / "in" / match[1].str(), entry.path(),
                           static_cast<uint8_t>(std::stoi(match[2])), static_cast<uint8_t>(std::stoi(match[3]))});
    }
    std::sort(vectors.begin(), vectors.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return vectors;
}
