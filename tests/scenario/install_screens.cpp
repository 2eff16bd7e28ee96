/*
 * Checks pictures of the two displays against what they should show, pixel by pixel. The front
 * picture is judged by rule: the bar's area is computed from the percentage, and colour tests
 * apply inside and beside it. For the back picture the expected text is wrapped, drawn with the
 * display's font into a grid of lit pixels, and the grid is compared with the picture. Both checks
 * return an empty string on a match, otherwise up to eight wrong pixels and their total.
 */
#include "tests/scenario/install_screens.h"

#include <png.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "platform/lvgl/lv_font.h"
#include "platform/lvgl/lv_text.h"

extern "C" const lv_font_t lv_font_cubic_12;

namespace install_scenario {
namespace {

constexpr int kFrontWidth = 72, kFrontHeight = 16;
constexpr int kBackWidth = 160, kBackHeight = 80;
// The stage label's width in the back display's theme: its text wraps beyond it.
constexpr int kLabelWidth = 148;

// The picture's pixels in `format` (PNG_FORMAT_RGB or PNG_FORMAT_GRAY); empty if unreadable.
std::vector<uint8_t> read_png(const std::string& path, uint32_t format, int width, int height) {
    // libpng's simplified API needs the struct zeroed and its version set before the first call.
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // A picture of another size is refused, so callers can index by the fixed width and height.
    // This path skips the finishing call, which would release libpng's state, so the state is
    // freed here.
    if(int(image.width) != width || int(image.height) != height) {
        png_image_free(&image);
        return {};
    }
    image.format = format;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if(!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    return pixels;
}

int text_width(const std::string& text) {
    uint32_t i = 0, length = uint32_t(text.size());
    int width = 0;
    // lv_text_utf8_next moves the index it is given past one letter. The following letter is read
    // through a copy of the index, because kerning can make a glyph's width depend on its
    // neighbour; after the last letter 0 is passed.
    while(i < length) {
        uint32_t letter = lv_text_utf8_next(text.c_str(), &i);
        uint32_t next_index = i;
        uint32_t next = next_index < length ? lv_text_utf8_next(text.c_str(), &next_index) : 0;
        width += lv_font_get_glyph_width(&lv_font_cubic_12, letter, next);
    }
    return width;
}

// Breaks at line ends, and at spaces where a line would grow wider than the display.
std::vector<std::string> wrap(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream paragraphs(text);
    for(std::string paragraph; std::getline(paragraphs, paragraph);) {
        std::istringstream words(paragraph);
        std::string line;
        for(std::string word; words >> word;) {
            std::string longer = line.empty() ? word : line + " " + word;
            // The first word of a line is accepted at any width, so an overlong word gets a line
            // of its own with no empty line before it.
            if(!line.empty() && text_width(longer) > kLabelWidth) {
                lines.push_back(line);
                line = word;
            } else {
                line = longer;
            }
        }
        // An empty paragraph gives an empty line, which still takes up a line's height when drawn.
        lines.push_back(line);
    }
    return lines;
}

// Sets the pixels the font's glyphs put down for one line, its line box's top at y.
void draw_line(std::vector<bool>& lit, int y, const std::string& text) {
    const lv_font_t* font = &lv_font_cubic_12;
    uint32_t i = 0, length = uint32_t(text.size());
    int pen = 0;
    while(i < length) {
        uint32_t letter = lv_text_utf8_next(text.c_str(), &i);
        uint32_t next_index = i;
        uint32_t next = next_index < length ? lv_text_utf8_next(text.c_str(), &next_index) : 0;
        lv_font_glyph_dsc_t glyph;
        // A letter without a glyph draws nothing and leaves the pen where it is.
        if(!lv_font_get_glyph_dsc(font, &glyph, letter, next)) continue;
        const uint8_t* bits = lv_font_get_glyph_bitmap(&glyph);
        // The baseline lies base_line pixels above the bottom of the line box, and ofs_y lifts the
        // glyph's box from it. With y 0, line height 15 and base_line 3 the baseline is 12, so a
        // box 9 high with ofs_y 0 starts at row 3.
        int baseline = y + glyph.resolved_font->line_height - glyph.resolved_font->base_line;
        int top = baseline - glyph.ofs_y - glyph.box_h;
        for(int row = 0; row < glyph.box_h; row++) {
            for(int col = 0; col < glyph.box_w; col++) {
                // The glyph's bits run on from row to row without padding, highest bit first. In a
                // box 5 wide, row 2 and column 3 give bit 13: byte 1, mask 0x04.
                int bit = row * glyph.box_w + col;
                int x = pen + glyph.ofs_x + col, py = top + row;
                if(x < 0 || py < 0 || x >= kBackWidth || py >= kBackHeight) continue;
                if(bits[bit / 8] & (0x80 >> (bit % 8))) lit[size_t(py * kBackWidth + x)] = true;
            }
        }
        pen += glyph.adv_w;
    }
}

}  // namespace

std::string front_bar_difference(const std::string& pictures_dir, int percent, bool failed) {
    std::vector<uint8_t> rgb = read_png(pictures_dir + "/front-1x.png", PNG_FORMAT_RGB, kFrontWidth, kFrontHeight);
    if(rgb.empty()) return "no readable " + pictures_dir + "/front-1x.png";
    // 100 gives 70 columns and 50 gives 35; 1 rounds down to 0, which means no bar at all.
    const int width = percent * 70 / 100;
    // Rows 7 to 14 from x 1 to width; once it is wider than 2 pixels, without the corners.
    auto in_bar = [width](int x, int y) {
        if(width == 0 || y < 7 || y > 14 || x < 1 || x > width) return false;
        return width <= 2 || (y >= 8 && y <= 13) || (x >= 2 && x <= width - 1);
    };
    std::ostringstream out;
    int wrong = 0;
    for(int y = 0; y < kFrontHeight; y++) {
        for(int x = 0; x < kFrontWidth; x++) {
            const uint8_t* p = &rgb[size_t(y * kFrontWidth + x) * 3];
            // Brightness does not matter, only which of red and green is present without the
            // other, so white counts as neither.
            const bool red = p[0] > 0 && p[1] == 0, green = p[1] > 0 && p[0] == 0;
            const bool dark = p[0] == 0 && p[1] == 0 && p[2] == 0;
            bool right;
            if(in_bar(x, y)) {
                right = failed ? red : green;
            } else if(y >= 8 && y <= 13) {
                right = dark;  // the percentage text stands above the bar's middle rows
            } else {
                right = !red && !green;  // dark, or the white percentage text
            }
            if(!right && wrong++ < 8) {
                out << "(" << x << "," << y << ") shows " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "\n";
            }
        }
    }
    if(wrong) out << wrong << " pixels differ from the " << (failed ? "red" : "green") << " bar at " << percent << "%\n";
    return out.str();
}

std::string back_text_difference(const std::string& pictures_dir, const std::string& stage_text,
                                 const std::string& progress_text) {
    std::vector<uint8_t> grey = read_png(pictures_dir + "/back-1x.png", PNG_FORMAT_GRAY, kBackWidth, kBackHeight);
    if(grey.empty()) return "no readable " + pictures_dir + "/back-1x.png";
    std::vector<bool> lit(size_t(kBackWidth * kBackHeight), false);
    int y = 0;
    for(const std::string& line : wrap(stage_text + "\n" + progress_text)) {
        draw_line(lit, y, line);
        y += lv_font_cubic_12.line_height;
    }
    std::ostringstream out;
    int wrong = 0;
    for(int i = 0; i < kBackWidth * kBackHeight; i++) {
        // Any grey above zero counts as lit. The message names what the picture shows, the
        // opposite of what was expected; index 325 is reported as (5,2).
        if((grey[size_t(i)] > 0) == lit[size_t(i)]) continue;
        if(wrong++ < 8) out << "(" << i % kBackWidth << "," << i / kBackWidth << ") " << (lit[size_t(i)] ? "dark" : "lit") << "\n";
    }
    if(wrong) out << wrong << " pixels differ from \"" << stage_text << "\" / \"" << progress_text << "\"\n";
    return out.str();
}

}  // namespace install_scenario
