/*
 * Puts a seven-byte header in front of a raw LZSS stream and takes it off again. Compressing
 * writes the header, then appends what lzss_compress returns; decompressing checks the header and
 * passes the bytes behind it to lzss_decompress with the two sizes read from it, so a reader needs
 * no parameters of its own.
 */
#include "tools/common/hsds_container.h"

#include "platform/heatshrink/heatshrink_common.h"
#include "tools/common/lzss_buffer.h"

#include <algorithm>

namespace {
constexpr std::array<uint8_t, 4> hsds_magic = {'H', 'S', 'D', 'S'};
}

std::array<uint8_t, HSDS_HEADER_SIZE> hsds_header_encode(const HsdsHeader& header) {
    return {hsds_magic[0], hsds_magic[1], hsds_magic[2], hsds_magic[3], header.version, header.window_sz2,
            header.lookahead_sz2};
}

std::optional<HsdsHeader> hsds_header_decode(std::span<const uint8_t> data) {
    // The length test has to come first: std::equal reads four bytes from data without a bound of
    // its own.
    if(data.size() < HSDS_HEADER_SIZE || !std::equal(hsds_magic.begin(), hsds_magic.end(), data.begin())) {
        return std::nullopt;
    }
    HsdsHeader header{data[4], data[5], data[6]};
    if(!heatshrink_parameters_valid(header.window_sz2, header.lookahead_sz2)) return std::nullopt;
    return header;
}

std::vector<uint8_t> hsds_compress(std::span<const uint8_t> data, uint8_t window_sz2, uint8_t lookahead_sz2) {
    auto header = hsds_header_encode({HSDS_VERSION, window_sz2, lookahead_sz2});
    std::vector<uint8_t> out(header.begin(), header.end());
    auto stream = lzss_compress(data, window_sz2, lookahead_sz2);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

std::optional<std::vector<uint8_t>> hsds_decompress(std::span<const uint8_t> container) {
    auto header = hsds_header_decode(container);
    if(!header) return std::nullopt;
    return lzss_decompress(container.subspan(HSDS_HEADER_SIZE), header->window_sz2, header->lookahead_sz2);
}
