// The LED drivers' link encoding: tables, words, commands and whole frames.

#include <gtest/gtest.h>

#include <vector>

#include "applications/services/front_display/front_display.h"
#include "applications/services/front_display/front_display_link.h"

namespace {

// Each entry is the brightness scale times (value / 255) to the power 1 / 0.35, cut to a whole
// number. At 100 percent 128 gives 9146 and 1 falls to 0; 200 percent counts as 100.
TEST(FrontDisplayLink, GammaTableFollowsTheBrightness) {
    struct Case {
        uint8_t brightness;
        uint16_t expected[8];
    };
    const uint8_t index[8] = {0, 1, 32, 64, 128, 192, 254, 255};
    const Case cases[] = {
        {100, {0, 0, 174, 1262, 9146, 29131, 64803, 65535}},
        {200, {0, 0, 174, 1262, 9146, 29131, 64803, 65535}},
        {50, {0, 0, 87, 631, 4573, 14565, 32401, 32767}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for(const Case& c : cases) {
        uint16_t gamma[256];
        front_display_link_build_gamma(gamma, c.brightness);
        for(int i = 0; i < 8; i++) EXPECT_EQ(gamma[index[i]], c.expected[i]) << int(c.brightness) << " " << int(index[i]);
    }
}

// Slots come in threes, one for each chip group, 24 columns apart: the first three start from row
// 15. Slot 26 is the third of group 8 and holds pixel 0.
TEST(FrontDisplayLink, PixelOrderStartsAtTheFarChipsBottomRow) {
    std::vector<uint16_t> index(FRONT_DISPLAY_PIXEL_SLOTS);
    front_display_link_build_index(index.data());
    EXPECT_EQ(index[0], 15 * 72 + 48);
    EXPECT_EQ(index[1], 15 * 72 + 24);
    EXPECT_EQ(index[8 * 3 + 2], 0);
    EXPECT_EQ(index[1151], 7 * 72 + 23);
    std::vector<bool> seen(72 * 16);
    // An index outside the matrix makes at() throw, and the next loop fails for a pixel that has
    // no slot.
    for(uint16_t pixel : index) seen.at(pixel) = true;
    for(bool hit : seen) EXPECT_TRUE(hit);
}

TEST(FrontDisplayLink, WordsAndCommandsOnTheTwoLines) {
    uint8_t word[4];
    // Each nibble fills a byte, with its data bits on the even positions and LE on the odd ones:
    // 0xA (1010) becomes 0x44 and 0x5 (0101) becomes 0x11.
    front_display_link_put_word(word, 0xF0A5);
    EXPECT_EQ(word[0], 0x55);
    EXPECT_EQ(word[1], 0x00);
    EXPECT_EQ(word[2], 0x44);
    EXPECT_EQ(word[3], 0x11);
    // Preactive (14 cycles) raises LE on all but the word's first two cycles.
    uint8_t regs[FRONT_DISPLAY_REGISTER_WRITE_SIZE];
    front_display_link_encode_register(regs, LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF);
    EXPECT_EQ(regs[0], 0x0A);
    EXPECT_EQ(regs[1], 0xAA);
    EXPECT_EQ(regs[3], 0xAA);
    // Chip groups: third, second, first; the last word ends with LE for six cycles.
    EXPECT_EQ(regs[4], 0x11);  // 0x5FFF's top nibble
    EXPECT_EQ(regs[8], 0x15);  // 0x73FF's top nibble
    EXPECT_EQ(regs[12], 0x15);  // 0x7FFF's top nibble
    EXPECT_EQ(regs[37], 0x55);
    // The data nibbles are 0xF, so 0x55 stays throughout. LE adds 0x0A here for two cycles and
    // 0xAA in the last byte for four.
    EXPECT_EQ(regs[38], 0x55 | 0x0A);
    EXPECT_EQ(regs[39], 0xFF);
}

TEST(FrontDisplayLink, BlackFrameIsOnlyLatches) {
    // The output is filled with 0xEE first, so a byte the encoder skips can't pass for a zero.
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE), out(FRONT_DISPLAY_ENCODED_SIZE, 0xEE);
    std::vector<uint16_t> index(FRONT_DISPLAY_PIXEL_SLOTS), gamma(256);
    front_display_link_build_index(index.data());
    front_display_link_build_gamma(gamma.data(), 100);
    front_display_link_encode_frame(out.data(), frame.data(), gamma.data(), index.data());
    // A transfer is 36 bytes, nine words of four bytes each; 0x02 in its last byte is LE raised
    // for the final cycle alone.
    for(size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], i % 36 == 35 ? 0x02 : 0x00) << i;
}

}  // namespace
