// The front display from the service's draw call to the picture the LED matrix model decodes.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/mavo/core/kernel.h"
#include "platform/chip/tim.h"
#include "platform/stm32u5/gpio_model.h"
#include "platform/stm32u5/models.h"
#include "platform/stm32u5/octospi_model.h"
#include "tests/unit/displays/display_card.h"
#include "tests/unit/displays/display_device.h"

namespace {

using display_device::Device;
using led_matrix::kBlue;
using led_matrix::kGreen;
using led_matrix::kRed;

constexpr unsigned kWidth = FRONT_DISPLAY_WIDTH;
// Frames the matrix has already received when a test body starts; the frame counts below are taken
// from here.
constexpr unsigned kBlankFrames = 11;
constexpr unsigned kPowerPort = 1, kPowerPin = 12;

// Holds three bytes per pixel in the order blue, green, red, and starts out black. set takes red
// first and doesn't check its position, so x must stay below 72 and y below 16.
struct Frame {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(FRONT_DISPLAY_FRAME_SIZE);
    void set(unsigned x, unsigned y, uint8_t red, uint8_t green, uint8_t blue) {
        uint8_t* pixel = &bytes[(y * kWidth + x) * 3];
        pixel[0] = blue;
        pixel[1] = green;
        pixel[2] = red;
    }
    const uint8_t* data() const { return bytes.data(); }
};

// What the updater shows: "37%" above a bar filled to 37 % in green, the rest red.
Frame progress_frame(unsigned percent) {
    static const char* const kGlyphs[] = {
        "111001110101", "001001001001", "111001111100",  // rows of "3", "7", "%" (3 columns)
    };
    (void)kGlyphs;
    // The text is fixed at "37%"; the percent argument moves just the bar. A '1' is a lit pixel,
    // and the end of each string ends its row.
    static const char* const kText[5] = {
        "111 111 101",
        "001 001 001",
        "111 001 010",
        "001 001 100",
        "111 001 101",
    };
    Frame frame;
    for(unsigned y = 0; y < 5; y++) {
        for(unsigned x = 0; kText[y][x]; x++) {
            if(kText[y][x] == '1') frame.set(30 + x, 2 + y, 0xFF, 0xFF, 0xFF);
        }
    }
    // Rounded down: 72 * 37 / 100 gives 26, so columns 0 to 25 are green and column 26 is the
    // first red one.
    unsigned filled = kWidth * percent / 100;
    for(unsigned y = 10; y < 15; y++) {
        for(unsigned x = 0; x < kWidth; x++) {
            if(x < filled) {
                frame.set(x, y, 0x00, 0xFF, 0x00);
            } else {
                frame.set(x, y, 0xFF, 0x00, 0x00);
            }
        }
    }
    // An anti-aliased edge, as rendered text has.
    frame.set(29, 4, 0x80, 0x80, 0x80);
    return frame;
}

Frame solid_frame(uint8_t red, uint8_t green, uint8_t blue) {
    Frame frame;
    for(unsigned y = 0; y < FRONT_DISPLAY_HEIGHT; y++) {
        for(unsigned x = 0; x < kWidth; x++) frame.set(x, y, red, green, blue);
    }
    return frame;
}

// Uses the same single-precision steps as display_device::expected_picture, so both cut to the
// same whole number. Brightness 25 gives a scale of 16383, which is also the result for value 255.
uint16_t gamma_of(uint8_t value, unsigned brightness) {
    uint32_t scale = (brightness > 100 ? 100 : brightness) * 65535u / 100u;
    return uint16_t(float(scale) * powf(float(value) / 255.0f, 1.0f / 0.35f));
}

// Checks the whole path since boot: commands, latches and settings the chips refused, frames torn
// or dropped, row selection, and bytes lost by the OCTOSPI. A right picture alone wouldn't show
// that a transfer had been refused along the way.
void expect_clean_link(const led_matrix::LedMatrix& matrix) {
    const led_matrix::ChainCounters& counters = matrix.chain().counters();
    EXPECT_EQ(counters.refused_commands, 0u);
    EXPECT_EQ(counters.refused_latches, 0u);
    EXPECT_EQ(counters.refused_config, 0u);
    EXPECT_EQ(counters.torn_syncs, 0u);
    EXPECT_EQ(counters.frames_dropped, 0u);
    EXPECT_EQ(matrix.rows().refused(), 0u);
    EXPECT_EQ(stm32u5::octospi_bytes_lost(), 0u);
}

void expect_returned(const twin::Result& result) {
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message << "\n" << result.log;
}

class FrontDisplayTest : public ::testing::Test {
protected:
    // The default of -1 leaves the card without a front display setting, so the service has to
    // choose the brightness itself. The back display gets no setting in either case.
    std::string card(int front_brightness = -1) {
        std::string image = dir_.file("card.img");
        display_card::make(image, front_brightness);
        return image;
    }
    // Keeps the card image on disk until the test ends, since the stored setting is read from it
    // after the run.
    storage_card::TempDir dir_;
};

TEST_F(FrontDisplayTest, ProgressScreenShowsOnTheMatrix) {
    Frame frame = progress_frame(37);
    display_device::Options options;
    // Full brightness lets the grey values below reach 65535, the top of the 16-bit range.
    options.card_image = card(100);
    expect_returned(display_device::run(
        [&](Device& device) {
            // The service has sent its blank frames and the row scan is running before the body
            // draws anything, so what follows comes from the draw call.
            EXPECT_EQ(device.matrix->chain().counters().frames_received, kBlankFrames);
            for(unsigned y = 0; y < FRONT_DISPLAY_HEIGHT; y++) EXPECT_TRUE(device.matrix->row_lit(y)) << y;
            front_display_draw(device.front, frame.data());
            mavo_delay_ms(10);
            led_matrix::Picture picture = device.matrix->picture();
            EXPECT_EQ(picture, display_device::expected_picture(frame.data(), 100));
            // The bar: 26 green columns (37 % of 72), then red; the text white; the rest dark.
            EXPECT_EQ(device.matrix->grey(25, 12, kGreen), 65535);
            EXPECT_EQ(device.matrix->grey(25, 12, kRed), 0);
            EXPECT_EQ(device.matrix->grey(26, 12, kRed), 65535);
            EXPECT_EQ(device.matrix->grey(26, 12, kGreen), 0);
            EXPECT_EQ(device.matrix->grey(30, 2, kBlue), 65535);
            EXPECT_EQ(device.matrix->grey(29, 4, kBlue), 9146);
            EXPECT_EQ(device.matrix->grey(0, 0, kRed), 0);
            expect_clean_link(*device.matrix);
        },
        options));
}

TEST_F(FrontDisplayTest, BrightnessSettingScalesTheGreyScaleAsTheGammaTableSays) {
    struct Case {
        int brightness;
        uint16_t full, half;
    };
    // The values for 50 and 100 percent are written out, so the test doesn't rest on gamma_of
    // alone. A half value of 0x80 at 50 percent gives 4573.
    const Case cases[] = {{25, gamma_of(255, 25), gamma_of(128, 25)}, {50, 32767, 4573}, {100, 65535, 9146}};
    // Red is full, green half and blue off, so one frame covers both columns of the table and also
    // shows channels that are swapped.
    Frame frame = solid_frame(0xFF, 0x80, 0x00);
    for(const Case& c : cases) {
        SCOPED_TRACE(c.brightness);
        display_device::Options options;
        options.card_image = card(c.brightness);
        expect_returned(display_device::run(
            [&](Device& device) {
                front_display_draw(device.front, frame.data());
                mavo_delay_ms(10);
                EXPECT_EQ(device.matrix->grey(5, 5, kRed), c.full);
                EXPECT_EQ(device.matrix->grey(70, 15, kGreen), c.half);
                EXPECT_EQ(device.matrix->grey(70, 15, kBlue), 0);
                EXPECT_EQ(device.matrix->picture(), display_device::expected_picture(frame.data(), c.brightness));
            },
            options));
    }
}

TEST_F(FrontDisplayTest, BrightnessMessageIsStoredAndAppliesToTheNextFrame) {
    Frame frame = solid_frame(0xFF, 0xFF, 0xFF);
    display_device::Options options;
    options.card_image = card();
    expect_returned(display_device::run(
        [&](Device& device) {
            // 255 is what the getter gives while no brightness is stored; the picture then follows
            // the light level, which is 25 percent at level 0.
            EXPECT_EQ(front_display_get_brightness_setting(device.front), 255);
            front_display_draw(device.front, frame.data());
            mavo_delay_ms(10);
            EXPECT_EQ(device.matrix->grey(0, 0, kRed), gamma_of(255, 25));  // light level 0
            // The test doesn't draw again after this, so the service itself has to send the frame
            // once more with the new gamma table. 50 * 65535 / 100 cut to a whole number is the
            // 32767 expected below.
            front_display_set_brightness(device.front, 50);
            mavo_delay_ms(10);
            EXPECT_EQ(device.matrix->grey(0, 0, kRed), 32767);
        },
        options));
    // Read after the device has stopped, from a card that began without this file, so the text can
    // come just from the service storing the message.
    EXPECT_NE(display_card::config(options.card_image, "front_display").find("\"brightness\":\t50"), std::string::npos)
        << display_card::config(options.card_image, "front_display");
}

TEST_F(FrontDisplayTest, FrameDrawnDuringATransferFollowsOnceItEnds) {
    Frame first = solid_frame(0xFF, 0x00, 0x00);
    Frame second = progress_frame(37);
    expect_returned(display_device::run([&](Device& device) {
        front_display_draw(device.front, first.data());
        // These two draws arrive while the first frame is still on its way. They must neither
        // disturb that transfer nor queue up one by one, so the frame count rises by two for three
        // draws.
        front_display_draw(device.front, second.data());
        front_display_draw(device.front, second.data());
        mavo_delay_ms(20);
        // Without a card there is no stored brightness, so the picture is expected at 25 percent.
        EXPECT_EQ(device.matrix->picture(), display_device::expected_picture(second.data(), 25));
        // The first transfer, then exactly one more with the latest frame.
        EXPECT_EQ(device.matrix->chain().counters().frames_received, kBlankFrames + 2);
        expect_clean_link(*device.matrix);
    }));
}

TEST_F(FrontDisplayTest, OneCorruptedLinkBitShowsAsAWrongPicture) {
    struct Case {
        const char* what;
        uint64_t byte;
        uint8_t mask;
    };
    // Byte 0 bit 6: the top bit of the blue word of the stream's first pixel (row 15, column 48).
    // Byte 35 bit 1: the data latch that closes the first transfer.
    const Case cases[] = {{"data bit", 0, 0x40}, {"latch bit", 35, 0x02}};
    // Row 15 lies below the bar, which ends at row 14, so the pixel hit by the data bit is black
    // and any light there comes from the flipped bit.
    Frame frame = progress_frame(37);
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_returned(display_device::run([&](Device& device) {
            // The position counts from the bytes sent so far, so this must come before the draw:
            // the offset then falls inside the frame that is about to go out.
            stm32u5::octospi_corrupt(stm32u5::octospi_bytes_sent() + c.byte, c.mask);
            front_display_draw(device.front, frame.data());
            mavo_delay_ms(10);
            led_matrix::Picture picture = device.matrix->picture();
            led_matrix::Picture expected = display_device::expected_picture(frame.data(), 25);
            EXPECT_NE(picture, expected);
            if(c.mask == 0x40) {
                // The flipped bit is the word's first and highest, so a blue value of 0 becomes
                // 0x8000.
                EXPECT_EQ(device.matrix->grey(48, 15, kBlue), 0x8000);
                // Puts the one damaged channel right and compares again, which proves that a data
                // bit harms nothing else. A lost latch has no such exact expectation; its picture
                // just has to differ.
                picture[(15 * kWidth + 48) * 3 + kBlue] = expected[(15 * kWidth + 48) * 3 + kBlue];
                EXPECT_EQ(picture, expected);
            }
        }));
    }
}

TEST_F(FrontDisplayTest, PowerLineOffStopsTheMatrixAndOnShowsTheLatestFrame) {
    Frame frame = progress_frame(37);
    expect_returned(display_device::run([&](Device& device) {
        // Holds the line low from outside, whatever the firmware does with its pin, until
        // gpio_release lets go of it.
        stm32u5::gpio_drive(kPowerPort, kPowerPin, false);
        mavo_delay_ms(10);
        EXPECT_FALSE(device.matrix->powered());
        // Drawn while the matrix has no power. The test doesn't draw it again, so the service has
        // to keep the frame and send it once power is back.
        front_display_draw(device.front, frame.data());
        mavo_delay_ms(10);
        EXPECT_FALSE(device.matrix->row_lit(0));
        stm32u5::gpio_release(kPowerPort, kPowerPin);
        // Much longer than the other waits, because the service has to notice the line and start
        // the matrix again before it can send the frame.
        mavo_delay_ms(200);
        EXPECT_TRUE(device.matrix->powered());
        EXPECT_EQ(device.matrix->picture(), display_device::expected_picture(frame.data(), 25));
        expect_clean_link(*device.matrix);
    }));
}

// The chips take a grey-scale clock up to their rating: from a timer clock of 160 MHz, periods of
// four ticks (40 MHz) are refused, periods of five (32 MHz) counted.
TEST_F(FrontDisplayTest, AGreyScaleClockAboveTheChipsRatingIsRefused) {
    struct Case {
        // The timer counts from 0 to the reload value, so a period has one tick more: 3 gives four
        // ticks and 4 gives five.
        uint32_t reload;
        bool refused;
    };
    for(const Case c : {Case{3, true}, Case{4, false}}) {
        expect_returned(display_device::run([&](Device& device) {
            ASSERT_EQ(stm32u5::clock_pclk_hz(), 160000000u);
            // The clock has been running since boot, so the test compares with these starting
            // counts instead of with zero.
            uint64_t refused = device.matrix->gclk_too_fast(), pulses = device.matrix->chain().gclk_pulses();
            TIM8->PSC = 0;
            TIM8->ARR = c.reload;
            // Forces an update event, so the new prescaler and reload value take effect at once
            // and not at the end of the running period.
            TIM8->EGR = TIM_EGR_UG;
            mavo_delay_ms(5);
            // The two counters must exclude each other: a refused clock adds no pulses to the
            // chain, and an accepted one adds nothing to the refusals.
            EXPECT_EQ(device.matrix->gclk_too_fast() > refused, c.refused) << c.reload;
            EXPECT_EQ(device.matrix->chain().gclk_pulses() > pulses, !c.refused) << c.reload;
        }));
    }
}

TEST_F(FrontDisplayTest, BatteryNotReadyLeavesTheMatrixDark) {
    Frame frame = progress_frame(37);
    display_device::Options options;
    options.battery_ready = false;
    expect_returned(display_device::run(
        [&](Device& device) {
            front_display_draw(device.front, frame.data());
            mavo_delay_ms(50);
            // Even the blank frames of a normal start are missing, so the service hasn't started
            // the matrix at all. The draw call must still return, or the run would end at its
            // deadline.
            EXPECT_EQ(device.matrix->chain().counters().frames_received, 0u);
            EXPECT_EQ(device.matrix->picture(), led_matrix::Picture{});
        },
        options));
}

}  // namespace
