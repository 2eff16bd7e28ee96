#pragma once

// What a person sees on the two displays, drawn from the pixels the models decode: the matrix
// scaled up with every LED a round dot, the panel scaled up in its own tint, both at 1:1 for
// scripts, and both as 24-bit colour text for a terminal.

#include <cstdint>
#include <string>

#include "tools/common/png_file.h"

namespace display_pictures {

constexpr unsigned kFrontWidth = 72, kFrontHeight = 16;
constexpr unsigned kBackWidth = 160, kBackHeight = 80;

// `front` is 72 x 16 RGB, `back` 160 x 80 grey.
png_file::Image front_exact(const uint8_t* front);
png_file::Image back_exact(const uint8_t* back);
png_file::Image front_scaled(const uint8_t* front);
png_file::Image back_scaled(const uint8_t* back);

// front.png, front-1x.png, back.png and back-1x.png in `dir` (created when missing); `suffix`
// goes before ".png" of each name (numbered pictures).
bool write_all(const std::string& dir, const std::string& suffix, const uint8_t* front, const uint8_t* back,
               std::string* error);

// Both displays as lines of half-block characters in 24-bit colour.
std::string terminal_text(const uint8_t* front, const uint8_t* back);

}  // namespace display_pictures
