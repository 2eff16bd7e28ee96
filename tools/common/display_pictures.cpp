/*
 * Turns the raw pixels of two displays, RGB for the front and one grey level per pixel for the
 * back, into PNG files or coloured terminal text. Each display has an exact picture and an
 * enlarged one, which draws the front as round LEDs on a board and the back in a tint. The
 * terminal text takes the front directly, but samples the enlarged back to get the same tint.
 * Callers must pass buffers of the full display size, as no length is checked.
 */
#include "tools/common/display_pictures.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace display_pictures {

namespace {

constexpr unsigned kLedPitch = 10;
constexpr double kLedRadius = 4.2;
constexpr uint8_t kBoard = 0x12, kDarkLed = 0x26;
constexpr unsigned kPanelScale = 4;
// The panel's emission colour at full level.
constexpr double kTint[3] = {1.0, 0.86, 0.45};

}  // namespace

png_file::Image front_exact(const uint8_t* front) {
    return {kFrontWidth, kFrontHeight, png_file::Format::Rgb, {front, front + kFrontWidth * kFrontHeight * 3}};
}

png_file::Image back_exact(const uint8_t* back) {
    return {kBackWidth, kBackHeight, png_file::Format::Grey, {back, back + kBackWidth * kBackHeight}};
}

png_file::Image front_scaled(const uint8_t* front) {
    png_file::Image image{kFrontWidth * kLedPitch, kFrontHeight * kLedPitch, png_file::Format::Rgb, {}};
    image.pixels.assign(size_t(image.width) * image.height * 3, kBoard);
    for(unsigned y = 0; y < image.height; y++) {
        for(unsigned x = 0; x < image.width; x++) {
            // Distance from the pixel's centre to the middle of its 10 pixel cell. Column 0 gives
            // -4.5, already beyond the radius of 4.2, so the edge of each cell stays board colour
            // and neighbouring LEDs are 2 pixels apart.
            double dx = x % kLedPitch + 0.5 - kLedPitch / 2.0, dy = y % kLedPitch + 0.5 - kLedPitch / 2.0;
            if(dx * dx + dy * dy > kLedRadius * kLedRadius) continue;
            const uint8_t* led = front + ((y / kLedPitch) * kFrontWidth + x / kLedPitch) * 3;
            uint8_t* out = &image.pixels[(size_t(y) * image.width + x) * 3];
            // The floor applies to each channel, so an unlit LED still stands out from the darker
            // board.
            for(unsigned c = 0; c < 3; c++) out[c] = led[c] > kDarkLed ? led[c] : kDarkLed;
        }
    }
    return image;
}

png_file::Image back_scaled(const uint8_t* back) {
    png_file::Image image{kBackWidth * kPanelScale, kBackHeight * kPanelScale, png_file::Format::Rgb, {}};
    image.pixels.resize(size_t(image.width) * image.height * 3);
    for(unsigned y = 0; y < image.height; y++) {
        for(unsigned x = 0; x < image.width; x++) {
            uint8_t level = back[(y / kPanelScale) * kBackWidth + x / kPanelScale];
            uint8_t* out = &image.pixels[(size_t(y) * image.width + x) * 3];
            // Adding 0.5 rounds to the nearest value: level 255 becomes 255, 219, 115.
            for(unsigned c = 0; c < 3; c++) out[c] = uint8_t(level * kTint[c] + 0.5);
        }
    }
    return image;
}

bool write_all(const std::string& dir, const std::string& suffix, const uint8_t* front, const uint8_t* back,
               std::string* error) {
    std::error_code failure;
    // This form reports through failure instead of throwing; a directory that already exists is no
    // failure.
    std::filesystem::create_directories(dir, failure);
    if(failure) {
        *error = "cannot create " + dir + ": " + failure.message();
        return false;
    }
    // The first failed write stops the rest, and files written before it remain.
    return png_file::write(dir + "/front" + suffix + ".png", front_scaled(front), error) &&
           png_file::write(dir + "/front-1x" + suffix + ".png", front_exact(front), error) &&
           png_file::write(dir + "/back" + suffix + ".png", back_scaled(back), error) &&
           png_file::write(dir + "/back-1x" + suffix + ".png", back_exact(back), error);
}

namespace {

// Two pixel rows per text line: the upper half block in the upper pixel's colour on the lower
// pixel's colour.
void append_colours(std::string& out, const uint8_t* top, const uint8_t* bottom) {
    char cell[64];
    // The longest cell takes 41 bytes plus the terminator, so 64 are enough.
    snprintf(cell, sizeof(cell), "\x1b[38;2;%u;%u;%um\x1b[48;2;%u;%u;%um\xe2\x96\x80", top[0], top[1], top[2],
             bottom[0], bottom[1], bottom[2]);
    out += cell;
}

}  // namespace

std::string terminal_text(const uint8_t* front, const uint8_t* back) {
    std::string out;
    // Each text line consumes rows y and y + 1, so the height must be even or the last line would
    // read past the buffer.
    for(unsigned y = 0; y < kFrontHeight; y += 2) {
        for(unsigned x = 0; x < kFrontWidth; x++) {
            append_colours(out, front + (y * kFrontWidth + x) * 3, front + ((y + 1) * kFrontWidth + x) * 3);
        }
        // Resets the colours before the line break, so the last background does not spill over the
        // rest of the line.
        out += "\x1b[0m\n";
    }
    png_file::Image tinted = back_scaled(back);
    for(unsigned y = 0; y < kBackHeight; y += 2) {
        for(unsigned x = 0; x < kBackWidth; x++) {
            // Every pixel of an enlarged block has the same colour, so its top left one is enough.
            const uint8_t* top = &tinted.pixels[(size_t(y * kPanelScale) * tinted.width + x * kPanelScale) * 3];
            const uint8_t* bottom = &tinted.pixels[(size_t((y + 1) * kPanelScale) * tinted.width + x * kPanelScale) * 3];
            append_colours(out, top, bottom);
        }
        out += "\x1b[0m\n";
    }
    return out;
}

}  // namespace display_pictures
