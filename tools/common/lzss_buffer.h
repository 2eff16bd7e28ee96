#pragma once

// Whole-buffer LZSS compression for host tools, over the streaming encoder and decoder.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The parameters must be valid (heatshrink_parameters_valid).
std::vector<uint8_t> lzss_compress(std::span<const uint8_t> data, uint8_t window_sz2, uint8_t lookahead_sz2);
// Empty if the parameters are invalid or the stream ends inside an item.
std::optional<std::vector<uint8_t>> lzss_decompress(std::span<const uint8_t> stream, uint8_t window_sz2, uint8_t lookahead_sz2);
