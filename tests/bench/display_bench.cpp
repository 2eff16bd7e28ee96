// Both displays on the twin: wall and virtual time from a draw call to the picture the LED matrix
// model and the panel model show; the scan's virtual timing against the timer arithmetic (180
// ticks of 10 MHz a step, 24 steps a cycle, 138 GCLK periods a step); frames dropped or torn in a
// run at the GUI's full rate (a frame on each display every 16 ms).
//
//   bench_displays [VIRTUAL_SECONDS]   (the full-rate run's length, default 60)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/mavo/core/kernel.h"
#include "tests/unit/displays/display_device.h"

namespace {

using Clock = std::chrono::steady_clock;

double wall_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Bytes come in groups of three, scaled by 1, 2 and 3 and wrapping at 256. For k = 1, group 2
// holds 15, 30 and 45. The next k shifts the pattern by 13 groups, so successive frames differ.
std::vector<uint8_t> front_frame(unsigned k) {
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    for(size_t i = 0; i < frame.size(); i++) frame[i] = uint8_t((i / 3 + k * 13) * ((i % 3) + 1));
    return frame;
}

// One even grey over the whole picture, from 16 (k = 0) to 240 (k = 14), then 16 again. Successive
// frames differ, so the wait in measure cannot be met by the previous picture.
std::vector<uint8_t> back_frame(unsigned k) {
    return std::vector<uint8_t>(160 * 80, uint8_t(((k % 15) + 1) * 16));
}

constexpr unsigned kLatencyFrames = 40;
constexpr uint32_t kGuiPeriodMs = 16;
constexpr unsigned kIdleStretches = 20;

// Works through four stages on one running device: front latency, back latency, the idle scan,
// then both displays at full rate. Each latency loop waits for its frame to show before drawing
// the next, so frames do not overlap there.
void measure(display_device::Device& device, unsigned run_seconds) {
    led_matrix::LedMatrix& matrix = *device.matrix;
    ssd1320::Panel& panel = *device.panel;

    double front_wall = 0, front_virtual = 0;
    for(unsigned k = 0; k < kLatencyFrames; k++) {
        std::vector<uint8_t> frame = front_frame(k);
        // Read before the draw call, so that the frame's own increment ends the wait. The wait
        // polls once per virtual millisecond, which limits how finely the virtual latency is
        // resolved.
        uint64_t shown = matrix.chain().counters().frames_shown;
        sim::Time start = sim::now();
        Clock::time_point wall = Clock::now();
        front_display_draw(device.front, frame.data());
        while(matrix.chain().counters().frames_shown == shown) mavo_delay_ms(1);
        front_wall += wall_ms(wall);
        front_virtual += double(sim::now() - start) / sim::kMillisecond;
    }
    double back_wall = 0, back_virtual = 0;
    for(unsigned k = 0; k < kLatencyFrames; k++) {
        std::vector<uint8_t> frame = back_frame(k);
        // The panel looks up the grey level by the upper four bits. The level is then scaled so
        // that 63 becomes 255 and 32 becomes 129, rounded down; the wait compares for equality, so
        // the rounding matters.
        uint8_t expected = uint8_t(panel.grey_level(frame[0] >> 4) * 255 / 63);
        sim::Time start = sim::now();
        Clock::time_point wall = Clock::now();
        // The wait below wants both the first and the last pixel at the new grey, so a partly
        // scanned picture does not end it.
        back_display_draw(device.back, frame.data());
        while(panel.picture()[0] != expected || panel.picture()[160 * 80 - 1] != expected) mavo_delay_ms(1);
        back_wall += wall_ms(wall);
        back_virtual += double(sim::now() - start) / sim::kMillisecond;
    }
    printf("front frame, draw call to decoded picture: %.2f ms wall, %.2f ms virtual (mean of %u)\n",
           front_wall / kLatencyFrames, front_virtual / kLatencyFrames, kLatencyFrames);
    printf("back frame, draw call to scanned picture:  %.2f ms wall, %.2f ms virtual (mean of %u)\n",
           back_wall / kLatencyFrames, back_virtual / kLatencyFrames, kLatencyFrames);

    // Starting values of running counters; the scan figures come from their growth.
    uint64_t latches = matrix.rows().latches(), gclk = matrix.chain().gclk_pulses();
    sim::Time start = sim::now();
    // The idle scan's wall time is the fastest of several stretches: the host's own load only
    // ever adds to it.
    double idle_wall = 1e9;
    // Twenty stretches of 100 ms make 2 s of virtual time, about 111111 steps of 18 us.
    for(unsigned stretch = 0; stretch < kIdleStretches; stretch++) {
        Clock::time_point wall = Clock::now();
        mavo_delay_ms(100);
        idle_wall = std::min(idle_wall, wall_ms(wall));
    }
    double steps = double(matrix.rows().latches() - latches);
    // Averages over all the stretches, whereas idle_wall keeps only the fastest one.
    double step_us = double(sim::now() - start) / sim::kMicrosecond / steps;
    printf("scan: %.3f us a step, %.2f us a cycle (timers: 18.000 and 432.00); %.2f GCLK periods a step (138)\n",
           step_us, step_us * 24, double(matrix.chain().gclk_pulses() - gclk) / steps);
    // At 18 us a step, 100 ms holds about 5556 steps, so 1 ms of wall time comes to 180 ns a step.
    printf("scan: %.2f ms wall per 100 ms virtual with the displays idle (%.0f ns a step; best of %u)\n", idle_wall,
           idle_wall * 1e6 / (100000 / step_us), kIdleStretches);

    // Copies, so these values stay put while the run adds to the live counters.
    const led_matrix::ChainCounters before = matrix.chain().counters();
    const ssd1320::PanelCounters panel_before = panel.counters();
    // The default 60 s gives 3750 frames; a remainder is dropped, so 1 s gives 62.
    unsigned frames = run_seconds * 1000 / kGuiPeriodMs;
    start = sim::now();
    Clock::time_point wall = Clock::now();
    for(unsigned k = 0; k < frames; k++) {
        std::vector<uint8_t> front = front_frame(k), back = back_frame(k);
        front_display_draw(device.front, front.data());
        back_display_draw(device.back, back.data());
        mavo_delay_ms(kGuiPeriodMs - 1);
    }
    // Lets the last frames reach both displays before the counters are read.
    mavo_delay_ms(50);
    const led_matrix::ChainCounters& after = matrix.chain().counters();
    const ssd1320::PanelCounters& panel_after = panel.counters();
    printf("full rate, %.1f s virtual in %.1f s wall: %u frames drawn on each display\n",
           double(sim::now() - start) / sim::kSecond, wall_ms(wall) / 1000, frames);
    // Frames drawn but not received count as replaced: 3750 drawn and 3700 received would print
    // 50. The refused latches are the counter's whole value, not its growth during this run.
    printf("  front: %llu received by the chips (%llu replaced in the service while a transfer ran), %llu shown, "
           "%llu dropped by the chips, %llu torn; refused latches %llu\n",
           (unsigned long long)(after.frames_received - before.frames_received),
           (unsigned long long)(frames - (after.frames_received - before.frames_received)),
           (unsigned long long)(after.frames_shown - before.frames_shown),
           (unsigned long long)(after.frames_dropped - before.frames_dropped),
           (unsigned long long)(after.torn_syncs - before.torn_syncs), (unsigned long long)after.refused_latches);
    printf("  back:  %llu written to the panel (%llu replaced between two frame-sync edges), %llu torn, "
           "%llu frame-sync edges\n",
           (unsigned long long)(panel_after.frames_written - panel_before.frames_written),
           (unsigned long long)(frames - (panel_after.frames_written - panel_before.frames_written)),
           (unsigned long long)(panel_after.torn_frames - panel_before.torn_frames),
           (unsigned long long)(panel_after.frame_syncs - panel_before.frame_syncs));
    fflush(stdout);
}

}  // namespace

// Exits with 0 after a full run or --help, 1 if the device stopped early and 2 for a length of
// zero.
int main(int argc, char** argv) {
    if(argc > 1 && std::string(argv[1]) == "--help") {
        printf("usage: bench_displays [VIRTUAL_SECONDS]\n");
        return 0;
    }
    // Text that is not a number becomes 0 and is refused below.
    unsigned seconds = argc > 1 ? unsigned(atoi(argv[1])) : 60;
    if(seconds == 0) {
        fprintf(stderr, "bench_displays: the run's length is a whole number of virtual seconds\n");
        return 2;
    }
    display_device::Options options;
    // The extra 60 s of virtual time cover the latency and idle stages that precede the full-rate
    // run; the default length gives a deadline of 120 s.
    options.deadline = sim::Time(seconds + 60) * sim::kSecond;
    twin::Result result = display_device::run([&](display_device::Device& device) { measure(device, seconds); }, options);
    // A stop other than a normal return, such as the deadline or a crash, leaves the printed
    // figures incomplete.
    if(result.stop != sim::Stop::Returned) {
        fprintf(stderr, "bench_displays: the device stopped (%s): %s\n", twin::stop_name(result.stop),
                result.crash_message.c_str());
        return 1;
    }
    return 0;
}
