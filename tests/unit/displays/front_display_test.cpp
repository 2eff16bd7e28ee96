// The front display from the service's draw call to the picture the LED matrix model decodes.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/mavo/core/kernel.h"
#include "tests/unit/displays/display_device.h"

namespace {

using display_device::Device;

std::vector<uint8_t> solid_frame(uint8_t blue, uint8_t green, uint8_t red) {
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    for(size_t i = 0; i < frame.size(); i += 3) {
        frame[i] = blue;
        frame[i + 1] = green;
        frame[i + 2] = red;
    }
    return frame;
}

TEST(FrontDisplay, SolidFrameReachesTheMatrix) {
    auto frame = solid_frame(0x00, 0xFF, 0x00);
    twin::Result result = display_device::run([&](Device& device) {
        front_display_draw(device.front, frame.data());
        mavo_delay_ms(20);
        led_matrix::Picture picture = device.matrix->picture();
        EXPECT_EQ(picture, display_device::expected_picture(frame.data(), 25));
        EXPECT_EQ(device.matrix->grey(0, 0, led_matrix::kGreen), 16383);
        auto& c = device.matrix->chain().counters();
        fprintf(stderr, "t=%llu recv=%llu shown=%llu drop=%llu torn=%llu vs=%llu refl=%llu refc=%llu refcmd=%llu rows=%x latches=%llu gclk=%llu lost=%llu p0=%d,%d,%d\n", (unsigned long long)sim::now(), (unsigned long long)c.frames_received, (unsigned long long)c.frames_shown, (unsigned long long)c.frames_dropped, (unsigned long long)c.torn_syncs, (unsigned long long)c.vsyncs, (unsigned long long)c.refused_latches, (unsigned long long)c.refused_config, (unsigned long long)c.refused_commands, device.matrix->rows().rows_lit(), (unsigned long long)device.matrix->rows().latches(), (unsigned long long)device.matrix->chain().gclk_pulses(), (unsigned long long)stm32u5::octospi_bytes_lost(), picture[0], picture[1], picture[2]);
    });
    EXPECT_EQ(result.stop, sim::Stop::Returned) << result.crash_message << "\n" << result.log;
}

}  // namespace
