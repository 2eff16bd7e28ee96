#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

std::vector<uint8_t> read_file(const std::filesystem::path& path);

// A reference stream: out/NAME.wWlL.hs made from in/NAME.
struct ReferenceVector {
    std::string name;
    std::filesystem::path input;
    std::filesystem::path stream;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
};

// Empty if the shared vectors are not beside the source tree.
std::vector<ReferenceVector> reference_vectors();
std::filesystem::path reference_dir();
