// The back display from the service's draw call to the picture the panel model scans.

#include <gtest/gtest.h>

#include <vector>

#include "applications/services/back_display/back_display_i.h"
#include "lib/mavo/core/kernel.h"
#include "tests/unit/displays/display_card.h"
#include "tests/unit/displays/display_device.h"

namespace {

using display_device::Device;

// A frame holds one byte per pixel, row after row, so pixel (x, y) is at y * kWidth + x.
constexpr unsigned kWidth = 160, kHeight = 80;
// The panel's grey levels as the driver's table sets them, for 4-bit values 0 to 15.
constexpr uint8_t kLevels[16] = {0, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F};

using Frame = std::vector<uint8_t>;

// Two lines of label-like text: glyph strokes at full white with grey anti-aliased edges.
Frame labels_frame(unsigned seed) {
    // Starts all zero, so pixels without a stroke stay black. The text fills rows 20 to 31 and 50
    // to 61, and the last glyph's edge is in column 6 + 11 * 12 + 8 = 146, so no write leaves the
    // frame.
    Frame frame(kWidth * kHeight);
    for(unsigned line = 0; line < 2; line++) {
        unsigned top = 20 + 30 * line;
        for(unsigned glyph = 0; glyph < 12; glyph++) {
            unsigned left = 6 + glyph * 12;
            // The seed shifts the shapes, which run from 0 to 4, so that seeds 1 and 2 give
            // different frames: the first glyph has shape 1 with the one and shape 2 with the
            // other.
            unsigned shape = (glyph * 7 + seed + line * 3) % 5;
            for(unsigned y = 0; y < 12; y++) {
                for(unsigned x = 0; x < 8; x++) {
                    // Shapes 0 and 1 have just the top and left strokes; 2 adds the bottom, 3 the
                    // right side and 4 the middle bar.
                    bool stroke = x == 0 || y == 0 || (shape > 1 && y == 11) || (shape > 2 && x == 7) || (shape == 4 && y == 6);
                    if(stroke) frame[(top + y) * kWidth + left + x] = 0xFF;
                }
                // The edge climbs from 0x20 to 0x90 over eight rows and then starts over, which
                // brings the grey nibbles 2 to 9 into the picture.
                frame[(top + y) * kWidth + left + 8] = uint8_t(0x20 + 0x10 * (y % 8));
            }
        }
    }
    return frame;
}

ssd1320::Picture expected_picture(const Frame& frame) {
    ssd1320::Picture picture{};
    // Just the high nibble counts, and its level out of 63 is stretched to 255: 0x80 gives nibble
    // 8, level 0x15 (21) and 21 * 255 / 63 = 85. Nibbles 0 and 1 both come out black.
    for(size_t i = 0; i < frame.size(); i++) picture[i] = uint8_t(kLevels[frame[i] >> 4] * 255 / 63);
    return picture;
}

void expect_returned(const twin::Result& result) {
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message << "\n" << result.log;
}

class BackDisplayTest : public ::testing::Test {
protected:
    // With the default of -1 the card carries no back display setting. The path is the same for
    // each call, so a loop over cases replaces the card of the case before.
    std::string card(int back_brightness = -1) {
        std::string image = dir_.file("card.img");
        display_card::make(image, -1, back_brightness);
        return image;
    }
    // Has to outlive the run, because a test may read the image again after the device has
    // stopped.
    storage_card::TempDir dir_;
};

TEST_F(BackDisplayTest, LabelsShowOnThePanel) {
    Frame frame = labels_frame(0);
    expect_returned(display_device::run([&](Device& device) {
        EXPECT_TRUE(device.panel->display_on());
        back_display_draw(device.back, frame.data());
        // The draw call doesn't wait for the panel, so this leaves time for the next frame edge
        // and the transfer.
        mavo_delay_ms(30);
        EXPECT_EQ(device.panel->picture(), expected_picture(frame));
        EXPECT_EQ(device.panel->counters().unknown_commands, 0u);
        EXPECT_EQ(device.panel->counters().refused_bytes, 0u);
        EXPECT_EQ(device.panel->counters().data_in_command, 0u);
        EXPECT_EQ(device.panel->counters().torn_frames, 0u);
        EXPECT_EQ(device.panel->grey_level(15), 0x3F);
        EXPECT_EQ(device.panel->contrast(), 7);  // no setting: light level 0
    }));
}

TEST_F(BackDisplayTest, AlternatingPixelsPackIntoNibbles) {
    Frame frame(kWidth * kHeight);
    for(size_t i = 0; i < frame.size(); i++) frame[i] = i % 2 ? 0xFF : 0x00;
    expect_returned(display_device::run([&](Device& device) {
        back_display_draw(device.back, frame.data());
        mavo_delay_ms(30);
        // Two pixels share a byte with the left one in the low nibble: black then white gives
        // 0xF0. The last pixel has the odd index 12799, so it is white.
        EXPECT_EQ(device.back->send_buffer[0], 0xF0);
        EXPECT_EQ(device.panel->picture()[0], 0);
        EXPECT_EQ(device.panel->picture()[1], 255);
        EXPECT_EQ(device.panel->picture()[kWidth * kHeight - 1], 255);
    }));
}

TEST_F(BackDisplayTest, FramesBetweenTwoEdgesReplaceEachOtherWithoutTearing) {
    Frame first = labels_frame(1), second = labels_frame(2);
    expect_returned(display_device::run([&](Device& device) {
        sim::Time period = device.panel->frame_period();
        EXPECT_GT(period, 5 * sim::kMillisecond);
        // Wait for an edge to pass, then draw twice before the next one.
        uint64_t syncs = device.panel->counters().frame_syncs;
        while(device.panel->counters().frame_syncs == syncs) mavo_delay_ms(1);
        uint64_t written = device.panel->counters().frames_written;
        back_display_draw(device.back, first.data());
        back_display_draw(device.back, second.data());
        // Rounding down to whole milliseconds still leaves more than two periods, enough for a
        // second, unwanted transfer to show in the counter.
        mavo_delay_ms(uint32_t(3 * period / sim::kMillisecond));
        EXPECT_EQ(device.panel->counters().frames_written, written + 1);
        EXPECT_EQ(device.panel->picture(), expected_picture(second));
        // Edges with nothing new send nothing.
        mavo_delay_ms(uint32_t(3 * period / sim::kMillisecond));
        EXPECT_EQ(device.panel->counters().frames_written, written + 1);
        EXPECT_EQ(device.panel->counters().torn_frames, 0u);
    }));
}

TEST_F(BackDisplayTest, StoredBrightnessSetsTheContrast) {
    struct Case {
        int brightness;
        uint8_t contrast;
    };
    // The expected values fit 118 * percent / 100, rounded, with a floor of 1 and percentages
    // above 100 taken as 100: 25 gives 29.5 and so 30.
    const Case cases[] = {{0, 1}, {25, 30}, {50, 59}, {100, 118}, {180, 118}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.brightness);
        display_device::Options options;
        options.card_image = card(c.brightness);
        expect_returned(display_device::run(
            [&](Device& device) { EXPECT_EQ(device.panel->contrast(), c.contrast); }, options));
    }
}

TEST(BackDisplayContrast, LightLevelsFollowTheCurve) {
    const uint8_t expected[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118, 118};
    // The elements are single bytes, so sizeof is also their count. The last two entries are equal
    // because the curve stays at 118 from level 10 on.
    for(uint32_t level = 0; level < sizeof(expected); level++) {
        EXPECT_EQ(back_display_contrast_for_level(level), expected[level]) << level;
    }
}

TEST_F(BackDisplayTest, BrightnessSetterStoresTheSettingAndSetsTheContrast) {
    display_device::Options options;
    // The card starts without a configuration file, so the one found after the run must have been
    // written by the service.
    options.card_image = card();
    expect_returned(display_device::run(
        [&](Device& device) {
            back_display_set_brightness(device.back, 50);
            mavo_delay_ms(20);
            EXPECT_EQ(device.panel->contrast(), 59);
            EXPECT_EQ(back_display_get_brightness(device.back), 50);
        },
        options));
    EXPECT_NE(display_card::config(options.card_image, "back_display").find("\"brightness\":\t50"), std::string::npos)
        << display_card::config(options.card_image, "back_display");
}

}  // namespace
