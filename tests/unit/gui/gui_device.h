#pragma once

// A booted device for the GUI's tests: the storage service over a fresh card, the power service,
// both display services with the LED matrix and the panel, and the GUI service; the body runs on
// a client thread once "gui" exists.
// Frames, expected pictures drawn from the font tables, and PNG output for a person to look at.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "applications/services/gui/gui.h"
#include "platform/lvgl/lvgl.h"
#include "platform/sim/twin.h"

namespace gui_device {

// Boots; with_updater also starts the updater service (its task fails on the empty card).
twin::Result run(const std::function<void(Gui*)>& body, bool with_updater = false);

// Free firmware heap just before the GUI service started, in the current run.
size_t free_heap_before_gui();

// Sleeps long enough for the GUI to redraw and hand over both frames.
void settle();

// Calls fn under the GUI lock.
void locked(Gui* gui, const std::function<void()>& fn);

// A picture of one display: RGB888 (3 bytes, b g r) or L8 (1 byte).
struct Frame {
    int width;
    int height;
    int pixel_size;
    std::vector<uint8_t> bytes;

    static Frame front();  // black 72 x 16
    static Frame back();   // black 160 x 80
    void set(int x, int y, lv_color_t color);
    void fill(int x, int y, int w, int h, lv_color_t color);
    // The text as the font's glyphs put it: top-left of the line box at (x, y), no wrapping.
    void text(int x, int y, const lv_font_t* font, const char* text, lv_color_t color);
    lv_color_t at(int x, int y) const;
};

Frame front_frame();  // the frame the front display service holds now, as the GUI handed it over
Frame back_frame();   // what the panel shows now, 4 bits of grey a pixel (level x 17)
// Frames the LED drivers and the panel have received so far.
uint64_t front_frames();
uint64_t back_frames();

// "" when equal (grey frames: as the panel shows them, in 16 levels of which the two lowest look
// alike), else the first differing pixels.
std::string difference(const Frame& got, const Frame& expected);

// Both frames in one PNG: the front scaled 4 times over the back scaled 2 times.
void write_png(const std::string& path, const Frame& front, const Frame& back);

// Width in pixels of one line of text, kerning included.
int text_width(const lv_font_t* font, const char* text);

}  // namespace gui_device
