#pragma once

// The compressed resource archive: "HSDS", a version byte, the window's and the lookahead's
// base-2 logarithms, then the raw LZSS stream.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

inline constexpr size_t HSDS_HEADER_SIZE = 7;
inline constexpr uint8_t HSDS_VERSION = 1;

struct HsdsHeader {
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
};

std::array<uint8_t, HSDS_HEADER_SIZE> hsds_header_encode(const HsdsHeader& header);
// Empty if the magic is wrong, the data is too short or the parameters are out of range.
std::optional<HsdsHeader> hsds_header_decode(std::span<const uint8_t> data);

// The parameters must be valid (heatshrink_parameters_valid).
std::vector<uint8_t> hsds_compress(std::span<const uint8_t> data, uint8_t window_sz2, uint8_t lookahead_sz2);
std::optional<std::vector<uint8_t>> hsds_decompress(std::span<const uint8_t> container);
