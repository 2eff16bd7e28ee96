// Pictures of both displays: the 1:1 files hold exactly what the models decode; the scaled ones
// draw the matrix as round LEDs and the panel in its tint.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lib/mavo/core/kernel.h"
#include "tests/unit/displays/display_device.h"
#include "tests/unit/storage/storage_card.h"
#include "tools/common/display_pictures.h"

namespace {

struct Expected {
    const char* name;
    unsigned width, height;
    png_file::Format format;
};

// Reads the four files back (inside the device, where the models' pictures are).
void check_files(const std::string& dir, const led_matrix::Picture& front, const ssd1320::Picture& back) {
    const Expected files[] = {{"front-1x.png", 72, 16, png_file::Format::Rgb},
                              {"back-1x.png", 160, 80, png_file::Format::Grey},
                              {"front.png", 720, 160, png_file::Format::Rgb},
                              {"back.png", 640, 320, png_file::Format::Rgb}};
    png_file::Image images[4];
    for(int i = 0; i < 4; i++) {
        std::string error;
        ASSERT_TRUE(png_file::read(dir + "/" + files[i].name, &images[i], &error)) << error;
        EXPECT_EQ(images[i].width, files[i].width) << files[i].name;
        EXPECT_EQ(images[i].height, files[i].height) << files[i].name;
        EXPECT_EQ(images[i].format, files[i].format) << files[i].name;
    }
    EXPECT_EQ(images[0].pixels, std::vector<uint8_t>(front.begin(), front.end()));
    EXPECT_EQ(images[1].pixels, std::vector<uint8_t>(back.begin(), back.end()));
    // An LED's centre carries its colour, the board between LEDs stays dark.
    const uint8_t* centre = &images[2].pixels[(5 * 720 + 15) * 3];
    EXPECT_EQ(centre[0], std::max<uint8_t>(front[3], 0x26));
    EXPECT_EQ(images[2].pixels[0], 0x12);
    // The panel's tint: full red, less green, least blue.
    const uint8_t* lit = &images[3].pixels[(size_t(79 * 4) * 640 + 159 * 4) * 3];
    EXPECT_EQ(lit[0], back[79 * 160 + 159]);
    EXPECT_LT(lit[2], lit[1]);
}

TEST(DisplayPictures, FilesHoldWhatTheModelsShow) {
    storage_card::TempDir dir;
    std::vector<uint8_t> front(FRONT_DISPLAY_FRAME_SIZE), back(160 * 80);
    for(size_t i = 0; i < front.size(); i++) front[i] = uint8_t(i * 7);
    for(size_t i = 0; i < back.size(); i++) back[i] = uint8_t(i / 50);
    twin::Result result = display_device::run([&](display_device::Device& device) {
        front_display_draw(device.front, front.data());
        back_display_draw(device.back, back.data());
        mavo_delay_ms(40);
        led_matrix::Picture shown_front = device.matrix->picture();
        ssd1320::Picture shown_back = device.panel->picture();
        EXPECT_EQ(shown_front, display_device::expected_picture(front.data(), 25));
        EXPECT_NE(shown_back[79 * 160 + 159], 0);
        std::string error;
        ASSERT_TRUE(display_pictures::write_all(dir.path() + "/pictures", "", shown_front.data(), shown_back.data(), &error))
            << error;
        check_files(dir.path() + "/pictures", shown_front, shown_back);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message;
}

TEST(DisplayPictures, UnwritableFolderIsNamed) {
    led_matrix::Picture front{};
    ssd1320::Picture back{};
    std::string error;
    EXPECT_FALSE(display_pictures::write_all("/proc/none/pictures", "", front.data(), back.data(), &error));
    EXPECT_NE(error.find("/proc/none/pictures"), std::string::npos) << error;
}

}  // namespace

namespace {

TEST(DisplayPictures, TerminalTextHasBothDisplaysInHalfBlocks) {
    led_matrix::Picture front{};
    ssd1320::Picture back{};
    front[0] = 255;                 // top-left LED red
    front[(1 * 72) * 3 + 2] = 200;  // the one below it blue
    back[160 * 80 - 1] = 255;       // bottom-right panel pixel fully lit
    std::string text = display_pictures::terminal_text(front.data(), back.data());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8 + 40);
    EXPECT_EQ(text.find("\x1b[38;2;255;0;0m\x1b[48;2;0;0;200m\xe2\x96\x80"), 0u);
    EXPECT_NE(text.find("\x1b[38;2;0;0;0m\x1b[48;2;255;219;115m\xe2\x96\x80\x1b[0m\n"), std::string::npos);
}

}  // namespace
