/*
 * Turns what the two display models show into PNG files and terminal text. Attaching creates the
 * models and, when wanted, hooks their change callbacks, which write numbered pictures at once but
 * draw to the terminal through a delayed event. The models and the failure flag are shared by the
 * whole process, and the finishing call reads them for the final pictures.
 */
#include "tools/runner/display_faces.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>

#include "platform/devices/led_matrix/led_matrix.h"
#include "platform/devices/ssd1320/ssd1320_panel.h"
#include "tools/common/display_pictures.h"

namespace {

constexpr sim::Time kTerminalInterval = 100 * sim::kMillisecond;

led_matrix::LedMatrix* matrix = nullptr;
ssd1320::Panel* panel = nullptr;
unsigned pictures_written = 0;
// Once set, no more numbered pictures are tried and display_faces_finish reports failure.
bool pictures_failed = false;
bool terminal_pending = false;

bool write_pictures(const DisplayFaces& faces, const std::string& suffix) {
    led_matrix::Picture front = matrix->picture();
    std::string error;
    if(display_pictures::write_all(faces.pictures_dir, suffix, front.data(), panel->picture().data(), &error)) {
        return true;
    }
    fprintf(stderr, "runner: %s\n", error.c_str());
    return false;
}

void show_in_terminal() {
    // Cleared before drawing, so the next change can schedule another drawing.
    terminal_pending = false;
    led_matrix::Picture front = matrix->picture();
    std::string text = display_pictures::terminal_text(front.data(), panel->picture().data());
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

void displays_changed(const DisplayFaces& faces) {
    if(faces.every_change && !pictures_failed) {
        char suffix[16];
        snprintf(suffix, sizeof(suffix), "-%05u", ++pictures_written);
        pictures_failed = !write_pictures(faces, suffix);
    }
    // Changes within the interval share one drawing, which shows the state at its end: changes at
    // 0, 30 and 90 ms give a single drawing at 100 ms.
    if(faces.terminal && !terminal_pending) {
        terminal_pending = true;
        sim::schedule_in(kTerminalInterval, show_in_terminal);
    }
}

}  // namespace

void display_faces_options(CLI::App* app, DisplayFaces* faces) {
    // An empty folder is refused because an empty pictures_dir means that no pictures are wanted.
    CLI::Option* pictures =
        app->add_option("--pictures", faces->pictures_dir, "folder for PNGs of both displays at the end of the run")
            ->check([](const std::string& value) { return value.empty() ? std::string("needs a folder") : std::string(); });
    app->add_flag("--pictures-every-change", faces->every_change, "numbered PNGs at every change of a display too")
        ->needs(pictures);
    app->add_flag("--display-terminal", faces->terminal, "both displays in the terminal as the run goes");
}

void display_faces_attach(const DisplayFaces& faces) {
    matrix = new led_matrix::LedMatrix();
    panel = new ssd1320::Panel();
    // The models exist even without live output, since the final pictures and display_faces_now
    // read them.
    if(!faces.every_change && !faces.terminal) return;
    // The callbacks hold their own copy of the options, so the caller's may go away.
    matrix->on_change([faces] { displays_changed(faces); });
    panel->on_change([faces] { displays_changed(faces); });
}

bool display_faces_now(uint8_t* front, uint8_t* back) {
    if(!matrix) return false;
    const led_matrix::Picture shown = matrix->picture();
    std::copy(shown.begin(), shown.end(), front);
    std::copy(panel->picture().begin(), panel->picture().end(), back);
    return true;
}

bool display_faces_finish(const DisplayFaces& faces) {
    // Draws once more, as the run may have ended before a scheduled drawing came due.
    if(faces.terminal && matrix) show_in_terminal();
    if(faces.pictures_dir.empty() || !matrix) return true;
    return !pictures_failed && write_pictures(faces, "");
}
