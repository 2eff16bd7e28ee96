// The installer's screens: two lines of text on the back display, and on the front a bar with
// cut corners and the percentage.

#include <stdio.h>

#include "applications/system/updater/updater_i.h"

namespace {

// Turns each progress report into new label texts and a fully redrawn front canvas, all under one
// hold of the GUI lock.
const Color ColorGreen = {20, 140, 0};
const Color ColorRed = {10, 0, 140};
const Color ColorWhite = {255, 255, 255};

const int32_t kBarLength = 70;

bool has_text(const char* text) { return text && text[0]; }

void draw_bar(Canvas* canvas, int32_t width) {
    if(width <= 0) return;
    // The wider shape below subtracts two columns, which would leave nothing here, so narrow bars
    // are plain rectangles.
    if(width <= 2) {
        canvas_draw_rect(canvas, 1, 7, width, 8, true);
        return;
    }
    // Two overlapping rectangles leave out one pixel at each corner. At width 35 the tall one
    // covers columns 2 to 34 and the lower one columns 1 to 35.
    canvas_draw_rect(canvas, 2, 7, width - 2, 8, true);
    canvas_draw_rect(canvas, 1, 8, width, 6, true);
}

}  // namespace

void updater_status_changed(const char* status, const uint8_t overall_progress, bool failed, void* context) {
    Updater* updater = (Updater*)context;
    // Eight bytes hold the longest 8-bit value, "255%", with room to spare.
    char percent[8];
    snprintf(percent, sizeof(percent), "%d%%", overall_progress);

    gui_lock(updater->gui);
    if(failed) {
        label_set_text_fmt(updater->stage_label, "Error: %s", has_text(status) ? status : "Unknown error");
        label_set_text_fmt(updater->progress_label, "Failed at %d%%", overall_progress);
    } else {
        label_set_text_fmt(updater->stage_label, "%s", has_text(status) ? status : "Unknown stage");
        label_set_text_fmt(updater->progress_label, "Update progress: %d%%", overall_progress);
    }

    Canvas* canvas = updater->canvas;
    Color bar = failed ? ColorRed : ColorGreen;
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    canvas_set_fill_color(canvas, bar);
    canvas_set_line_color(canvas, bar);
    canvas_set_line_width(canvas, 1);
    // Integer division rounds down: 50 percent gives 35 pixels, 1 percent gives 0 and draws no
    // bar.
    draw_bar(canvas, overall_progress * kBarLength / 100);
    canvas_set_fill_color(canvas, ColorWhite);
    canvas_draw_text(canvas, 16, 0, percent);
    canvas_draw_end(canvas);
    gui_unlock(updater->gui);
}
