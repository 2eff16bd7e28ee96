// The six fonts: metrics, character ranges, the cubic font's fallback and kerning. Pure table
// look-ups, run on the host.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/lvgl/lvgl.h"

namespace {

// Expected values of one font. The ranges must list every character the font itself holds below
// U+2600, because the test also fails on unlisted ones.
struct FontCase {
    const char* name;
    const lv_font_t* font;
    int line_height;
    int base_line;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // inclusive
};

// The table is built on the first call and then shared, so callers may keep references into it. A
// single character is written as a range whose ends are equal.
const std::vector<FontCase>& fonts() {
    static const std::vector<FontCase> cases = {
        {"tiny_6", &lv_font_tiny_6, 5, 1, {{0x20, 0x7F}}},
        {"tiny5_8", &lv_font_tiny5_8, 7, 1, {{0x20, 0x7E}, {0x221E, 0x221E}, {0x25B6, 0x25B6}, {0x25B9, 0x25B9}, {0x25C3, 0x25C3}}},
        {"cubic_12", &lv_font_cubic_12, 13, 4, {{0x20, 0x7E}, {0x221E, 0x221E}}},
        {"ark_numerals_regular_10", &lv_font_ark_numerals_regular_10, 7, 0, {{0x30, 0x3A}, {0x68, 0x68}, {0x6D, 0x6D}}},
        {"ark_regular_10", &lv_font_ark_regular_10, 10, 2, {{0x20, 0x7E}, {0x25B6, 0x25B6}, {0x25B9, 0x25B9}, {0x25C3, 0x25C3}}},
        {"ark_regular_20", &lv_font_ark_regular_20, 20, 4, {{0x20, 0x7E}, {0x25B6, 0x25B6}, {0x25B9, 0x25B9}, {0x25C3, 0x25C3}}},
    };
    return cases;
}

bool in_ranges(const FontCase& c, uint32_t code) {
    for(auto [first, last] : c.ranges) {
        if(code >= first && code <= last) return true;
    }
    return false;
}

}  // namespace

TEST(Fonts, MetricsAndExactRanges) {
    for(const FontCase& c : fonts()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.font->line_height, c.line_height);
        EXPECT_EQ(c.font->base_line, c.base_line);
        // Every listed character is the font's own; nothing else up to the last block is.
        for(uint32_t code = 0; code < 0x2600; code++) {
            lv_font_glyph_dsc_t g;
            // Calls the font's own callback instead of lv_font_get_glyph_dsc, which would follow
            // the fallback: U+25B9 has to fail here for cubic_12 although tiny5_8 can supply it.
            bool own = c.font->get_glyph_dsc(c.font, &g, code, 0);
            ASSERT_EQ(own, in_ranges(c, code)) << "U+" << std::hex << code;
            if(!own) continue;
            // Frame::text in the GUI test helpers reads glyph bitmaps as one bit a pixel and
            // relies on this.
            EXPECT_EQ(g.bpp, 1);
            EXPECT_GT(g.adv_w, 0) << "U+" << std::hex << code;
            // Ink stays inside the advance.
            EXPECT_LE(g.ofs_x + g.box_w, g.adv_w + 1) << "U+" << std::hex << code;
        }
    }
}

// resolved_font tells which font of the chain supplied the glyph. U+25B9 is missing from the cubic
// font and comes from tiny5_8, while U+00E9 is in neither. The small ark font does not find
// U+221E, although tiny5_8 holds it.
TEST(Fonts, CubicFallsBackToTiny5AndOthersDrawNothingOutside) {
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_cubic_12, &g, 0x25B9, 0));
    EXPECT_EQ(g.resolved_font, &lv_font_tiny5_8);
    ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_cubic_12, &g, 'A', 0));
    EXPECT_EQ(g.resolved_font, &lv_font_cubic_12);
    EXPECT_FALSE(lv_font_get_glyph_dsc(&lv_font_cubic_12, &g, 0x00E9, 0));
    EXPECT_FALSE(lv_font_get_glyph_dsc(&lv_font_ark_regular_10, &g, 0x221E, 0));
    // A character without a glyph takes no width, which text_width and Frame::text both count on.
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_tiny5_8, 0x00E9, 0), 0);
}

// A next letter of 0 means nothing follows, so that width is the plain advance without kerning.
// All 94 * 94 = 8836 pairs of printable characters other than space are compared with it.
TEST(Fonts, CubicHasKerningOthersAreMonospaced) {
    int kerned = 0;
    for(uint32_t a = 0x21; a <= 0x7E; a++) {
        for(uint32_t b = 0x21; b <= 0x7E; b++) {
            // Counts pairs that move in either direction; the test needs only one of them to
            // differ.
            if(lv_font_get_glyph_width(&lv_font_cubic_12, a, b) != lv_font_get_glyph_width(&lv_font_cubic_12, a, 0)) kerned++;
            EXPECT_EQ(lv_font_get_glyph_width(&lv_font_ark_regular_20, a, b), lv_font_get_glyph_width(&lv_font_ark_regular_20, a, 0));
        }
    }
    EXPECT_GT(kerned, 0);
    // A narrow pair closes up; two wide letters keep their spacing.
    EXPECT_LT(lv_font_get_glyph_width(&lv_font_cubic_12, 'i', 'l'), lv_font_get_glyph_width(&lv_font_cubic_12, 'i', 0));
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_cubic_12, 'M', 'W'), lv_font_get_glyph_width(&lv_font_cubic_12, 'M', 0));
}
