#pragma once

// 8-bit PNG files through libpng: grey or RGB, rows from the top.

#include <string>
#include <vector>

namespace png_file {

enum class Format { Grey, Rgb };

struct Image {
    unsigned width = 0;
    unsigned height = 0;
    Format format = Format::Rgb;
    std::vector<uint8_t> pixels;
};

// False, with the reason in *error, when the file cannot be written; nothing is left behind then.
bool write(const std::string& path, const Image& image, std::string* error);
bool read(const std::string& path, Image* image, std::string* error);

}  // namespace png_file
