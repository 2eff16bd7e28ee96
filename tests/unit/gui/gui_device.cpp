/*
 * Boots a simulated device with the GUI service, runs a test body against it and reads back what
 * both displays show. run() stores the device's handles in a file-wide variable, and the frame
 * readers and counters go through it, so they are meaningful only once run() has started its
 * device. Expected pictures are drawn into a Frame laid out like the captured ones, 3 bytes a
 * pixel for the front and 1 for the back, and difference() compares the two. write_png() puts both
 * frames into one image for viewing.
 */
#include "tests/unit/gui/gui_device.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "applications/system/updater/updater.h"
#include "lib/mavo/core/core.h"
#include "lib/mavo/core/memmgr_heap.h"
#include "lib/mavo/core/record.h"
#include "applications/services/front_display/front_display_i.h"
#include "tests/unit/displays/display_device.h"
#include "tests/unit/storage/storage_card.h"

namespace gui_device {

namespace {

// The card is made on the first call and kept for the life of the process; later runs only copy
// it, which spares making the file systems again.
const std::string& card_image() {
    static storage_card::TempDir dir;
    static std::string image;
    if(image.empty()) {
        image = dir.file("card.img");
        storage_card::make_card(image, {{8, storage_card::Fs::Fat16}, {48, storage_card::Fs::Exfat}});
    }
    return image;
}

// Handles of the device of the current run, overwritten by each new one.
display_device::Device displays;
size_t heap_before_gui;

}  // namespace

twin::Result run(const std::function<void(Gui*)>& body, bool with_updater) {
    // Each run works on its own copy: the services may write to the card.
    static storage_card::TempDir scratch;
    display_device::Options options;
    // The same file name serves every run, and the copy below replaces what the run before left on
    // it.
    options.card_image = scratch.file("run.img");
    storage_card::sh("cp " + storage_card::quote(card_image()) + " " + storage_card::quote(options.card_image));
    return display_device::run(
        [&](display_device::Device& device) {
            displays = device;
            // Taken before the GUI thread is even allocated, so whatever that thread takes from
            // the heap counts as the GUI's use.
            heap_before_gui = xPortGetFreeHeapSize();
            MavoThread* gui_thread = mavo_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
            mavo_thread_set_appid(gui_thread, "gui");
            mavo_thread_start(gui_thread);
            if(with_updater) {
                MavoThread* updater = mavo_thread_alloc_service("UpdaterSvc", 2048, updater_srv, nullptr);
                mavo_thread_set_appid(updater, "updater");
                mavo_thread_start(updater);
            }
            // The record is held open just for the body, so the pointer must not be kept after the
            // body returns.
            Gui* gui = (Gui*)mavo_record_open(RECORD_GUI);
            body(gui);
            mavo_record_close(RECORD_GUI);
        },
        options);
}

size_t free_heap_before_gui() { return heap_before_gui; }

void settle() { mavo_delay_ms(60); }

// The unlock is a plain call after fn, so fn has to return normally.
void locked(Gui* gui, const std::function<void()>& fn) {
    gui_lock(gui);
    fn();
    gui_unlock(gui);
}

// The vector starts zeroed, which is black in both formats: 72 * 16 * 3 = 3456 bytes here and 160
// * 80 = 12800 for the back.
Frame Frame::front() { return Frame{72, 16, 3, std::vector<uint8_t>(72 * 16 * 3)}; }
Frame Frame::back() { return Frame{160, 80, 1, std::vector<uint8_t>(160 * 80)}; }

void Frame::set(int x, int y, lv_color_t color) {
    // Pixels outside the frame are dropped silently, so fill and text may run over any edge.
    if(x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &bytes[(size_t)(y * width + x) * pixel_size];
    if(pixel_size == 3) {
        p[0] = color.blue;
        p[1] = color.green;
        p[2] = color.red;
    } else {
        p[0] = lv_color_luminance(color);
    }
}

void Frame::fill(int x, int y, int w, int h, lv_color_t color) {
    for(int row = y; row < y + h; row++) {
        for(int col = x; col < x + w; col++) set(col, row, color);
    }
}

// Unlike set, this does not check its coordinates; they must lie inside the frame. A grey pixel
// comes back with three equal channels, so any one of them holds the grey value.
lv_color_t Frame::at(int x, int y) const {
    const uint8_t* p = &bytes[(size_t)(y * width + x) * pixel_size];
    return pixel_size == 3 ? lv_color_t{p[0], p[1], p[2]} : lv_color_make(p[0], p[0], p[0]);
}

// Works one letter at a time, looking ahead to the next because kerning changes the advance. The
// glyph may come from a fallback font, so the baseline is taken from the font that supplied it.
void Frame::text(int x, int y, const lv_font_t* font, const char* text, lv_color_t color) {
    uint32_t i = 0, length = (uint32_t)strlen(text);
    int pen = x;
    while(i < length) {
        uint32_t letter = lv_text_utf8_next(text, &i);
        // The look-ahead moves a copy of the index, so the next letter is still there for the
        // following pass.
        uint32_t next_index = i;
        uint32_t next = next_index < length ? lv_text_utf8_next(text, &next_index) : 0;
        lv_font_glyph_dsc_t g;
        // A letter without a glyph is skipped and the pen stays put; i has already moved on, so
        // the loop still ends.
        if(!lv_font_get_glyph_dsc(font, &g, letter, next)) continue;
        const uint8_t* bits = lv_font_get_glyph_bitmap(&g);
        int baseline = y + g.resolved_font->line_height - g.resolved_font->base_line;
        int top = baseline - g.ofs_y - g.box_h;
        for(int row = 0; row < g.box_h; row++) {
            for(int col = 0; col < g.box_w; col++) {
                // Rows are packed without padding, highest bit first. In a box 5 wide, row 1
                // column 2 is bit 7, the lowest bit of the first byte.
                int bit = row * g.box_w + col;
                if(bits[bit / 8] & (0x80 >> (bit % 8))) set(pen + g.ofs_x + col, top + row, color);
            }
        }
        pen += g.adv_w;
    }
}

// Takes the same steps as Frame::text, so the width matches how far the pen moves there.
int text_width(const lv_font_t* font, const char* text) {
    uint32_t i = 0, length = (uint32_t)strlen(text);
    int width = 0;
    while(i < length) {
        uint32_t letter = lv_text_utf8_next(text, &i);
        uint32_t next_index = i;
        uint32_t next = next_index < length ? lv_text_utf8_next(text, &next_index) : 0;
        width += lv_font_get_glyph_width(font, letter, next);
    }
    return width;
}

Frame front_frame() {
    Frame frame = Frame::front();
    memcpy(frame.bytes.data(), displays.front->last_frame, frame.bytes.size());
    return frame;
}

Frame back_frame() {
    // The panel shows 16 grey levels through its grey-scale table; each is turned back into the
    // level's 8-bit grey (level x 17).
    uint8_t level_of[256] = {};
    // Table entries from 0 to 63 are stretched to 0 to 255 to match the picture's values; 32
    // becomes 129. Counting down lets the lower level win when two share a value. A value that
    // matches no level reads as level 0.
    for(int level = 15; level >= 0; level--) level_of[displays.panel->grey_level(level) * 255 / 63] = uint8_t(level);
    Frame frame = Frame::back();
    const ssd1320::Picture& shown = displays.panel->picture();
    for(size_t i = 0; i < frame.bytes.size(); i++) frame.bytes[i] = uint8_t(level_of[shown[i]] * 17);
    return frame;
}

// Both counts belong to the current device, so a test should compare two readings from the same
// run.
uint64_t front_frames() { return displays.matrix->chain().counters().frames_received; }
uint64_t back_frames() { return displays.panel->counters().frames_written; }

// The grey level the panel shows for an 8-bit grey.
unsigned panel_level(uint8_t grey) {
    unsigned level = grey >> 4;
    // 0x1F is level 1 and becomes 0, while 0x20 stays level 2.
    return level == 1 ? 0 : level;
}

// Walks the size of expected and reads got at the same places, so got must be at least as large.
std::string difference(const Frame& got, const Frame& expected) {
    std::ostringstream out;
    int shown = 0, total = 0;
    for(int y = 0; y < expected.height; y++) {
        for(int x = 0; x < expected.width; x++) {
            lv_color_t a = got.at(x, y), b = expected.at(x, y);
            // The back panel keeps 4 bits of grey a pixel and shows the two lowest levels alike.
            if(got.pixel_size == 1 ? panel_level(a.red) == panel_level(b.red) : lv_color_eq(a, b)) continue;
            total++;
            // Only the first eight differences are listed, but total goes on counting the rest.
            if(shown++ < 8) {
                char line[96];
                snprintf(line, sizeof(line), "(%d,%d) got %02X%02X%02X want %02X%02X%02X\n", x, y, a.red, a.green,
                         a.blue, b.red, b.green, b.blue);
                out << line;
            }
        }
    }
    if(total) out << total << " pixels differ\n";
    return out.str();
}

void write_png(const std::string& path, const Frame& front, const Frame& back) {
    const int front_scale = 4, back_scale = 2, gap = 8;
    // The front is 288 wide and the back 320, so the image is 320 wide and 64 + 8 + 160 = 232
    // high. The dark grey fill stays visible in the gap and to the right of the front.
    int width = std::max(front.width * front_scale, back.width * back_scale);
    int height = front.height * front_scale + gap + back.height * back_scale;
    std::vector<uint8_t> rgb((size_t)width * height * 3, 0x30);
    auto put = [&](const Frame& frame, int scale, int top) {
        for(int y = 0; y < frame.height * scale; y++) {
            for(int x = 0; x < frame.width * scale; x++) {
                // Integer division repeats each source pixel as a block of scale by scale.
                lv_color_t c = frame.at(x / scale, y / scale);
                uint8_t* p = &rgb[((size_t)(top + y) * width + x) * 3];
                p[0] = c.red;
                p[1] = c.green;
                p[2] = c.blue;
            }
        }
    };
    put(front, front_scale, 0);
    put(back, back_scale, front.height * front_scale + gap);

    FILE* file = fopen(path.c_str(), "wb");
    if(!file) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to here, so the cleanup is done in this branch. The
    // pixel buffer is built before this point, so the jump skips no destructor.
    if(setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for(int y = 0; y < height; y++) png_write_row(png, &rgb[(size_t)y * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(file);
}

}  // namespace gui_device
