// CRC-32: the nibble-table version against zlib's, whole and in chained pieces.

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "lib/toolbox/crc32_calc.h"

namespace {

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc32_calc_buffer(0, "abc", 3), 0x352441C2u);
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(0, "", 0), 0u);
    // A CRC returned for one piece is the starting value for the next, so "ab" followed by "c"
    // must equal "abc" in one call.
    uint32_t ab = crc32_calc_buffer(0, "ab", 2);
    EXPECT_EQ(crc32_calc_buffer(ab, "c", 1), 0x352441C2u);
}

TEST(Crc32, AgreesWithZlibOnRandomBuffersAndSplits) {
    // The fixed seed gives the same buffers and splits on every run.
    std::mt19937 random(1234);
    for(size_t size : {1u, 7u, 512u, 513u, 4096u, 100000u}) {
        std::vector<uint8_t> data(size);
        for(auto& byte : data) byte = (uint8_t)random();
        uint32_t expected = (uint32_t)crc32(0, data.data(), (uInt)data.size());
        EXPECT_EQ(crc32_calc_buffer(0, data.data(), data.size()), expected) << size;
        // The split lies between 0 and size - 1, so the first piece may be empty; with size 1 it
        // always is.
        size_t split = random() % size;
        uint32_t first = crc32_calc_buffer(0, data.data(), split);
        EXPECT_EQ(crc32_calc_buffer(first, data.data() + split, size - split), expected) << size;
    }
}

// Appending the CRC without its final inversion gives the residue the DfuSe check relies on.
TEST(Crc32, ResidueOfDataFollowedByItsUninvertedCrc) {
    std::vector<uint8_t> data = {'D', 'f', 'u', 'S', 'e', 1, 2, 3};
    uint32_t stored = ~crc32_calc_buffer(0, data.data(), data.size());
    // The least significant byte goes first, the order in which this reflected CRC consumes bits.
    // The register then reaches zero, and the final inversion turns that into 0xFFFFFFFF.
    for(int i = 0; i < 4; i++) data.push_back((uint8_t)(stored >> (8 * i)));
    EXPECT_EQ(crc32_calc_buffer(0, data.data(), data.size()), 0xFFFFFFFFu);
}

}  // namespace
