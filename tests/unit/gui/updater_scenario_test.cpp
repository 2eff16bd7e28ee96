// The installer's screens on the booted device: the GUI and the updater service with their real
// update task, which fails on a card without an update; then the task's progress callback as the
// worker calls it, frame by frame on both displays.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "applications/services/gui/modules/canvas.h"
#include "applications/services/gui/modules/flex_layout.h"
#include "applications/services/gui/modules/label.h"
#include "applications/system/updater/updater_i.h"
#include "applications/system/updater/worker/update_task_i.h"
#include "lib/mavo/core/core.h"
#include "tests/unit/gui/gui_device.h"

namespace {

using gui_device::Frame;

const lv_color_t kGreen = lv_color_make(0, 140, 20);
const lv_color_t kRed = lv_color_make(140, 0, 10);
const lv_color_t kWhite = lv_color_white();

// The updater's widgets as the GUI's layer roots hold them.
struct Screens {
    Label* stage;
    Label* progress;
    Canvas* canvas;
};

Screens find_screens(Gui* gui) {
    Screens screens{};
    gui_device::locked(gui, [&] {
        GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
        lv_obj_t* back_root = &gui_layer_get_root_widget(layer, GuiDisplayIdBack)->obj;
        lv_obj_t* front_root = &gui_layer_get_root_widget(layer, GuiDisplayIdFront)->obj;
        lv_obj_t* flex = lv_obj_get_child(back_root, 0);
        if(!flex || !lv_obj_check_type(flex, &flex_layout_class)) return;
        screens.stage = (Label*)lv_obj_get_child(flex, 0);
        screens.progress = (Label*)lv_obj_get_child(flex, 1);
        screens.canvas = (Canvas*)lv_obj_get_child(front_root, 0);
    });
    return screens;
}

std::string text_of(Gui* gui, Label* label) {
    std::string text;
    gui_device::locked(gui, [&] { text = mavo_string_get_cstr(label->text); });
    return text;
}

Frame expected_front(int percent, bool failed) {
    Frame frame = Frame::front();
    lv_color_t bar = failed ? kRed : kGreen;
    int width = percent * 70 / 100;
    if(width >= 1 && width <= 2) {
        frame.fill(1, 7, width, 8, bar);
    } else if(width > 2) {
        frame.fill(2, 7, width - 2, 8, bar);
        frame.fill(1, 8, width, 6, bar);
    }
    std::string text = std::to_string(percent) + "%";
    frame.text(32, 0, &lv_font_tiny5_8, text.c_str(), kWhite);
    return frame;
}

// The main layer's labels in white, one line each, the stage text first.
Frame expected_back(const std::string& stage, const std::string& progress) {
    Frame frame = Frame::back();
    int y = 0;
    size_t start = 0;
    std::string lines = stage + "\n" + progress;
    while(start <= lines.size()) {
        size_t end = lines.find('\n', start);
        if(end == std::string::npos) end = lines.size();
        std::string line = lines.substr(start, end - start);
        EXPECT_LE(gui_device::text_width(&lv_font_cubic_12, line.c_str()), 148) << "wraps: " << line;
        frame.text(0, y, &lv_font_cubic_12, line.c_str(), kWhite);
        y += lv_font_cubic_12.line_height;
        start = end + 1;
    }
    return frame;
}

// Starts the updater as its service does and waits until its task has failed on the empty card.
Updater* start_until_failed(Gui* gui, Screens* screens) {
    Updater* updater = updater_alloc(nullptr);
    *screens = find_screens(gui);
    EXPECT_NE(screens->stage, nullptr);
    for(int i = 0; screens->stage && i < 200 && text_of(gui, screens->stage).rfind("Error: ", 0) != 0; i++) mavo_delay_ms(50);
    gui_device::settle();
    return updater;
}

// The callback the updater registered with its task, called as the worker calls it.
void report(Updater* updater, const char* status, int percent, bool failed) {
    UpdateTask* task = updater->update_task;
    ASSERT_NE(task->status_change_cb, nullptr);
    task->status_change_cb(status, (uint8_t)percent, failed, task->status_change_cb_state);
}

}  // namespace

TEST(UpdaterScenario, ScreensFollowTheTaskPixelByPixel) {
    twin::Result r = gui_device::run(
        [](Gui* gui) {
            // The service's own start: its task runs at once and fails for want of an update.
            Screens screens;
            Updater* updater = start_until_failed(gui, &screens);
            ASSERT_NE(screens.stage, nullptr);

            // The worker's own failure: "Error: <reason>" over the bracketed stage and progress.
            std::string stage = text_of(gui, screens.stage);
            std::string progress = text_of(gui, screens.progress);
            ASSERT_EQ(stage.rfind("Error: ", 0), 0u) << stage;
            ASSERT_NE(stage.find("\n#["), std::string::npos) << stage;
            EXPECT_EQ(progress.rfind("Failed at ", 0), 0u);
            EXPECT_EQ(gui_device::difference(gui_device::back_frame(), expected_back(stage, progress)), "");

            struct Case {
                int percent;
                bool failed;
                const char* status;
                const char* stage_text;
                const char* progress_text;
            };
            const Case cases[] = {
                {0, false, "Loading update manifest", "Loading update manifest", "Update progress: 0%"},
                {1, false, "Checking DFU file", "Checking DFU file", "Update progress: 1%"},
                {2, false, "Writing flash", "Writing flash", "Update progress: 2%"},
                {3, false, nullptr, "Unknown stage", "Update progress: 3%"},
                {37, true, "Flash write error\n#[3-37]", "Error: Flash write error\n#[3-37]", "Failed at 37%"},
                {100, false, "Restarting...", "Restarting...", "Update progress: 100%"},
            };
            for(const Case& c : cases) {
                SCOPED_TRACE(std::to_string(c.percent) + (c.failed ? "% failed" : "%"));
                uint64_t front_frames = gui_device::front_frames();
                report(updater, c.status, c.percent, c.failed);
                gui_device::settle();
                EXPECT_GT(gui_device::front_frames(), front_frames);
                EXPECT_EQ(text_of(gui, screens.stage), c.stage_text);
                EXPECT_EQ(text_of(gui, screens.progress), c.progress_text);
                Frame front = gui_device::front_frame();
                Frame back = gui_device::back_frame();
                EXPECT_EQ(gui_device::difference(front, expected_front(c.percent, c.failed)), "");
                EXPECT_EQ(gui_device::difference(back, expected_back(c.stage_text, c.progress_text)), "");
                // What the GUI handed over is its own frame buffer, whole.
                EXPECT_EQ(memcmp(front.bytes.data(), gui_display_get_frame_buffer(gui, GuiDisplayIdFront), front.bytes.size()), 0);
                Frame handed_over = Frame::back();
                memcpy(handed_over.bytes.data(), gui_display_get_frame_buffer(gui, GuiDisplayIdBack), handed_over.bytes.size());
                EXPECT_EQ(gui_device::difference(back, handed_over), "");
                if(c.percent == 37) gui_device::write_png(BUILD_DIR "/gui_updater_37_failed.png", front, back);
            }

            // Freeing the service takes its screens off both displays.
            updater_free(updater);
            gui_device::settle();
            EXPECT_EQ(gui_device::difference(gui_device::front_frame(), Frame::front()), "");
            EXPECT_EQ(gui_device::difference(gui_device::back_frame(), Frame::back()), "");
        },
        false);
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

// The bar's corners and the text's place, stated directly rather than through a reference picture.
TEST(UpdaterScenario, BarGeometryAtFullAndTextFromColumn32) {
    twin::Result r = gui_device::run([](Gui* gui) {
        Screens screens;
        Updater* updater = start_until_failed(gui, &screens);
        report(updater, "Restarting...", 100, false);
        gui_device::settle();
        Frame front = gui_device::front_frame();
        auto is = [&](int x, int y, lv_color_t c) { return lv_color_eq(front.at(x, y), c); };
        for(int x = 1; x <= 70; x++) {
            for(int y = 8; y <= 13; y++) EXPECT_TRUE(is(x, y, kGreen)) << x << "," << y;
        }
        for(int x = 2; x <= 69; x++) {
            EXPECT_TRUE(is(x, 7, kGreen)) << x;
            EXPECT_TRUE(is(x, 14, kGreen)) << x;
        }
        const int corners[][2] = {{1, 7}, {70, 7}, {1, 14}, {70, 14}, {0, 10}, {71, 10}, {35, 15}};
        for(auto& p : corners) EXPECT_TRUE(is(p[0], p[1], lv_color_black())) << p[0] << "," << p[1];
        // Text: white, from column 32 on (where the first glyph's own offset puts its ink), in the
        // top rows.
        int first_column = 72, last_row = -1;
        for(int y = 0; y < 16; y++) {
            for(int x = 0; x < 72; x++) {
                if(!is(x, y, kWhite)) continue;
                first_column = std::min(first_column, x);
                last_row = std::max(last_row, y);
            }
        }
        lv_font_glyph_dsc_t one;
        ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_tiny5_8, &one, '1', '0'));
        EXPECT_EQ(first_column, 32 + one.ofs_x);
        EXPECT_LE(last_row, 6);
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}
