// Figures of the GUI on the booted device with the updater's screens: wall time of a full front
// and back frame and of one progress update, the toolkit's heap, and the ratio to a memset of
// the same frame buffer.

#include <chrono>
#include <cstdio>
#include <cstring>

#include "applications/services/gui/gui_i.h"
#include "applications/system/updater/updater_i.h"
#include "applications/system/updater/worker/update_task_i.h"
#include "lib/mavo/core/core.h"
#include "lib/mavo/core/memmgr_heap.h"
#include "tests/unit/gui/gui_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// All the timed loops run this many rounds, because micros_per_round divides by it.
const int kRounds = 300;

// Gives the mean over the rounds, not the fastest one. The divisor is fixed, so a caller must have
// run exactly kRounds rounds since start.
double micros_per_round(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRounds;
}

// Times complete redraws of one display's active screen. Taking and releasing the GUI lock is part
// of each round and so of the figure. A frame count that differs from kRounds is only reported;
// the mean is still returned.
double full_frame(Gui* gui, GuiDisplayId id) {
    lv_display_t* display = gui->displays[id].lv_display;
    uint32_t before = id == GuiDisplayIdFront ? gui_device::front_frames() : gui_device::back_frames();
    auto start = Clock::now();
    for(int i = 0; i < kRounds; i++) {
        gui_lock(gui);
        // Marks the whole screen dirty; without it lv_refr_now would find nothing to redraw after
        // the first round.
        lv_obj_invalidate(lv_display_get_screen_active(display));
        lv_refr_now(display);
        gui_unlock(gui);
    }
    double micros = micros_per_round(start);
    uint32_t after = id == GuiDisplayIdFront ? gui_device::front_frames() : gui_device::back_frames();
    if(after - before != kRounds) printf("  (display %d handed over %u frames for %d rounds)\n", id, after - before, kRounds);
    return micros;
}

// Volatile, so the byte stored after each fill counts as a used result of the memset.
volatile uint8_t sink;

double memset_frame(uint8_t* buffer, size_t size) {
    auto start = Clock::now();
    for(int i = 0; i < kRounds; i++) {
        // memset keeps only the low byte of i, so round 256 fills with 0 again.
        memset(buffer, i, size);
        sink = buffer[i % size];
    }
    return micros_per_round(start);
}

}  // namespace

int main() {
    twin::Result r = gui_device::run([](Gui* gui) {
        Updater* updater = updater_alloc(nullptr);
        // Waits at most 200 x 50 ms = 10 s for the update task to end, then carries on either way.
        for(int i = 0; i < 200 && update_task_is_running(updater->update_task); i++) mavo_delay_ms(50);
        gui_device::settle();
        lv_mem_monitor_t start_up;
        lv_mem_monitor(&start_up);
        size_t gui_heap = gui_device::free_heap_before_gui() - xPortGetFreeHeapSize();

        double front = full_frame(gui, GuiDisplayIdFront);
        double back = full_frame(gui, GuiDisplayIdBack);

        UpdateTask* task = updater->update_task;
        auto start = Clock::now();
        for(int i = 0; i < kRounds; i++) {
            // The percentage runs from 0 to 100 and wraps: round 100 sends 100, round 101 sends 0.
            // Consecutive rounds therefore always differ in progress while the text stays the
            // same.
            task->status_change_cb("Writing flash", (uint8_t)(i % 101), false, task->status_change_cb_state);
            gui_lock(gui);
            // A null display refreshes every display, so one call covers front and back.
            lv_refr_now(nullptr);
            gui_unlock(gui);
        }
        double update = micros_per_round(start);

        // The fills overwrite the GUI's own draw buffers, so they come after the last timed
        // drawing.
        double memset_front = memset_frame(gui->displays[GuiDisplayIdFront].draw_buffer, 72 * 16 * 3);
        double memset_back = memset_frame(gui->displays[GuiDisplayIdBack].draw_buffer, 160 * 80);
        lv_mem_monitor_t peak;
        // max_used is a high-water mark, so one reading here covers start-up and all the rounds.
        lv_mem_monitor(&peak);

        printf("gui bench (%d rounds, wall time on the twin, render thread hand-off included)\n", kRounds);
        printf("  full front frame 72x16 RGB888:   %8.1f us  (%.0f x memset of %d bytes, %.2f us)\n", front,
               front / memset_front, 72 * 16 * 3, memset_front);
        printf("  full back frame 160x80 L8:       %8.1f us  (%.0f x memset of %d bytes, %.2f us)\n", back,
               back / memset_back, 160 * 80, memset_back);
        printf("  progress update (labels, canvas, both flushes): %8.1f us\n", update);
        printf("  toolkit heap after start-up:     %8zu bytes in %u blocks\n", start_up.used, start_up.used_cnt);
        printf("  toolkit heap peak:               %8zu bytes\n", peak.max_used);
        printf("  firmware heap taken by the GUI service start-up (frame buffers, themes, toolkit): %zu bytes\n",
               gui_heap);
        // Pushes the figures out before the device run ends.
        fflush(stdout);
    });
    if(r.halted()) {
        fprintf(stderr, "gui bench: device halted: %s\n%s\n", r.crash_message.c_str(), r.log.c_str());
        return 1;
    }
    return 0;
}
