// The GUI service on a booted device: layer roots, themes, frame hand-over, input dispatch and
// the misuse that ends in a crash report.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "applications/services/gui/gui_i.h"
#include "applications/services/gui/modules/canvas.h"
#include "applications/services/gui/modules/flex_layout.h"
#include "applications/services/gui/modules/label.h"
#include "applications/services/gui/modules/var_item_list.h"
#include "lib/mavo/core/core.h"
#include "tests/unit/gui/gui_device.h"

namespace {

// Returns the toolkit object embedded in a layer's root widget, so that lv_obj calls can query it
// directly. It is called here only inside a locked block.
lv_obj_t* root(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    return &gui_layer_get_root_widget(gui_get_layer(gui, layer), display)->obj;
}

// Packs the channels by name as 0xRRGGBB, so comparisons do not depend on how lv_color_t orders
// its bytes: red 0x12, green 0x34, blue 0x56 give 0x123456.
uint32_t hex_of(lv_color_t c) { return ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue; }

}  // namespace

TEST(GuiService, LayerRootsAndFullFramesForSmallChanges) {
    twin::Result r = gui_device::run([](Gui* gui) {
        gui_device::locked(gui, [&] {
            lv_obj_t* back_main = root(gui, GuiLayerIdMain, GuiDisplayIdBack);
            lv_obj_t* front_main = root(gui, GuiLayerIdMain, GuiDisplayIdFront);
            // The toolkit computes sizes and positions lazily, so without these two updates the
            // getters below could return stale values.
            lv_obj_update_layout(back_main);
            lv_obj_update_layout(front_main);
            EXPECT_EQ(lv_obj_get_width(back_main), 148);
            EXPECT_EQ(lv_obj_get_height(back_main), 80);
            EXPECT_EQ(lv_obj_get_x(back_main), 0);
            // An object without a parent is a screen in the toolkit, so the front main root is the
            // screen itself and has the display's full 72 x 16 size.
            EXPECT_EQ(lv_obj_get_parent(front_main), nullptr);
            EXPECT_EQ(lv_obj_get_width(front_main), 72);
            EXPECT_EQ(lv_obj_get_height(front_main), 16);
            lv_display_t* front = gui->displays[GuiDisplayIdFront].lv_display;
            EXPECT_EQ(root(gui, GuiLayerIdSystem, GuiDisplayIdFront), lv_display_get_layer_sys(front));
            EXPECT_EQ(root(gui, GuiLayerIdTop, GuiDisplayIdFront), lv_display_get_layer_top(front));
            EXPECT_EQ(root(gui, GuiLayerIdBottom, GuiDisplayIdFront), lv_display_get_layer_bottom(front));
        });
        // Settles before the frame count is read, so that a frame still owed to the set-up cannot
        // be counted as the pixel's.
        gui_device::settle();
        // One pixel changes; the LED drivers receive the whole frame again.
        uint64_t frames = gui_device::front_frames();
        Canvas* canvas = nullptr;
        gui_device::locked(gui, [&] {
            // The canvas covers the whole 72 x 16 root, so canvas position (40, 3) is also the
            // frame position checked below.
            canvas = canvas_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront), 72, 16);
            // Drawing is allowed only between begin and end; the misuse test below shows that
            // drawing outside such a block halts the device.
            canvas_draw_begin(canvas);
            canvas_draw_pixel(canvas, 40, 3, color_hex_to_rgb(0x123456));
            canvas_draw_end(canvas);
        });
        gui_device::settle();
        EXPECT_GT(gui_device::front_frames(), frames);
        gui_device::Frame front = gui_device::front_frame();
        EXPECT_EQ(hex_of(front.at(40, 3)), 0x123456u);
        // Comparing every byte with the GUI's own buffer shows that the whole frame arrived, which
        // the single pixel above could not.
        EXPECT_EQ(memcmp(front.bytes.data(), gui_display_get_frame_buffer(gui, GuiDisplayIdFront), front.bytes.size()), 0);
    });
    // A failed check on the device halts it instead of returning an error, so the outcome is
    // tested after the run, with the crash message and log attached.
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

TEST(GuiService, ThemesGiveTheSpecifiedTextColours) {
    twin::Result r = gui_device::run([](Gui* gui) {
        gui_device::locked(gui, [&] {
            Widget* front = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
            Widget* back = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
            Label* front_label = label_alloc(front);
            Label* back_label = label_alloc(back);
            EXPECT_EQ(hex_of(lv_obj_get_style_text_color(&front_label->widget.obj, 0)), 0xFFFFFFu);
            EXPECT_EQ(hex_of(lv_obj_get_style_text_color(&back_label->widget.obj, 0)), 0xFFFFFFu);
            // The widget and the toolkit label it holds are queried separately, because each
            // resolves its style on its own.
            EXPECT_EQ(hex_of(lv_obj_get_style_text_color(front_label->label, 0)), 0xFFFFFFu);
            EXPECT_EQ(lv_obj_get_style_text_font(&front_label->widget.obj, 0), &lv_font_tiny5_8);
            EXPECT_EQ(lv_obj_get_style_text_font(&back_label->widget.obj, 0), &lv_font_cubic_12);

            // Plain toolkit objects take the normal style; a plain label on the front screen takes
            // nothing and only inherits (the screen sets no text colour).
            EXPECT_EQ(hex_of(lv_obj_get_style_text_color(lv_obj_create(&back->obj), 0)), 0xAAAAAAu);
            EXPECT_EQ(hex_of(lv_obj_get_style_text_color(lv_obj_create(&front->obj), 0)), 0x666666u);
            lv_obj_t* plain = lv_label_create(&front->obj);
            EXPECT_EQ(plain->style_cnt, 1u) << "only the label's own size";
            // With no text colour set on the label or inherited from above, the toolkit falls back
            // to its default, black.
            EXPECT_EQ(hex_of(lv_obj_get_style_text_color(plain, 0)), 0x000000u);
            // A background colour shows only as far as its opacity allows, so full cover is
            // checked together with the black.
            EXPECT_EQ(lv_obj_get_style_bg_opa(&front->obj, 0), LV_OPA_COVER);
            EXPECT_EQ(hex_of(lv_obj_get_style_bg_color(&front->obj, 0)), 0x000000u);
        });
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

TEST(GuiService, VarItemEditorArrowsFollowTheDisplaysFont) {
    twin::Result r = gui_device::run([](Gui* gui) {
        gui_device::locked(gui, [&] {
            // The front display expects multi-byte arrow characters, the back display plain ASCII
            // brackets, so one loop covers both choices.
            struct Case {
                GuiDisplayId display;
                const char* left;
                const char* right;
            } cases[] = {{GuiDisplayIdFront, "\xE2\x97\x83", "\xE2\x96\xB9"}, {GuiDisplayIdBack, "<", ">"}};
            for(const Case& c : cases) {
                VarItemList* list = var_item_list_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), c.display));
                VarItem* item = var_item_list_add_spinbox(list, "Volume", "%", 0, 10, 1, nullptr, nullptr);
                EXPECT_STREQ(lv_label_get_text(item->editor->arrow_left), c.left);
                EXPECT_STREQ(lv_label_get_text(item->editor->arrow_right), c.right);
                // Each case frees its list under the same lock that built it, after the editor's
                // labels have been read.
                var_item_list_free(list);
            }
        });
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

namespace {

// The names of the visited callbacks in the order they ran, so that one vector comparison checks
// both the order and the absences.
struct Seen {
    std::vector<std::string> calls;
};
// The widget feed callback has no context argument, so the callbacks reach the record through this
// global. It points to a local of the running test body and must be set before any input is
// posted.
Seen* seen;

// Takes the name from the widget's user data, so a widget using these callbacks must have been
// made by named().
bool note(Widget* widget, const InputEvent* event, bool consume) {
    (void)event;
    seen->calls.push_back((const char*)lv_obj_get_user_data(&widget->obj));
    return consume;
}
// Two fixed answers to the consume question, since the callback's signature leaves no room to pass
// the choice in.
bool consumes(Widget* w, const InputEvent* e) { return note(w, e, true); }
bool passes(Widget* w, const InputEvent* e) { return note(w, e, false); }
// A layer's list callback gets a context instead of a widget, so its name travels there. It
// returns false and so never consumes the event.
bool list_item(const InputEvent*, void* context) {
    seen->calls.push_back((const char*)context);
    return false;
}

// The toolkit stores only the name's pointer, so the string must outlive the widget; the callers
// pass literals. A null callback makes a widget that takes no input itself.
Widget* named(Widget* parent, const char* name, WidgetInputFeedCallback callback) {
    Widget* widget = widget_alloc(parent);
    lv_obj_set_user_data(&widget->obj, (void*)name);
    widget_set_input_feed_callback(widget, callback);
    return widget;
}

// Puts the event straight into the GUI's queue and settles, so that dispatch is over before the
// caller reads the record. The ASSERT leaves only this helper, not the calling test.
void post(Gui* gui, InputKey key) {
    InputEvent event = {key, InputTypeShort, 0, 1};
    ASSERT_EQ(mavo_message_queue_put(gui->input_queue, &event, MavoWaitForever), MavoStatusOk);
    gui_device::settle();
}

}  // namespace

TEST(GuiService, InputVisitsLayersInOrderUntilConsumed) {
    twin::Result r = gui_device::run([](Gui* gui) {
        Seen record;
        seen = &record;
        Widget *top_a = nullptr, *hidden = nullptr;
        gui_device::locked(gui, [&] {
            GuiLayer* top = gui_get_layer(gui, GuiLayerIdTop);
            GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
            top_a = named(gui_layer_get_root_widget(top, GuiDisplayIdFront), "top-a", passes);
            named(gui_layer_get_root_widget(top, GuiDisplayIdBack), "top-b", passes);
            gui_layer_add_input_callback(top, list_item, (void*)"top-list");
            // This widget has no callback of its own, so the event must reach its child; "main-a"
            // is therefore missing from the expected names.
            Widget* main_a = named(gui_layer_get_root_widget(main, GuiDisplayIdFront), "main-a", nullptr);
            named(main_a, "main-a-child", consumes);
            named(gui_layer_get_root_widget(main, GuiDisplayIdFront), "main-b", consumes);
            hidden = named(gui_layer_get_root_widget(main, GuiDisplayIdBack), "main-hidden", consumes);
            // The hidden widget would record its name and consume if it were visited, so its
            // absence from the record proves that it is skipped.
            widget_set_visible(hidden, false);
            gui_layer_add_input_callback(main, list_item, (void*)"main-list");
            named(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdBottom), GuiDisplayIdFront), "bottom", consumes);
        });
        post(gui, InputKeyOk);
        // The top layer passes; both main widgets get it although the first consumed; the main
        // list and the bottom layer do not.
        std::vector<std::string> expected = {"top-a", "top-b", "top-list", "main-a-child", "main-b"};
        EXPECT_EQ(record.calls, expected);

        record.calls.clear();
        gui_device::locked(gui, [&] {
            // With top-a consuming, top-b is still called, because consumption takes effect only
            // after the layer's widgets on both displays have been visited. No name from the main
            // layer may follow.
            widget_set_input_feed_callback(top_a, consumes);
            gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdTop), list_item);
        });
        post(gui, InputKeyBack);
        expected = {"top-a", "top-b"};
        EXPECT_EQ(record.calls, expected);
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

TEST(GuiService, MisuseEndsInACrash) {
    // A case that gives no message expects the generic check text. Cases with their own message
    // also prove which check stopped the device.
    struct Case {
        const char* name;
        std::function<void(Gui*)> misuse;
        const char* message = "mavo_check failed";
    };
    // Values sit just past the limit where there is one: 0x1000000 is 0xFFFFFF + 1, the first
    // number that does not fit in 24 bits.
    const Case cases[] = {
        {"layer id out of range", [](Gui* gui) { gui_get_layer(gui, GuiLayerIdMax); }},
        {"display id out of range",
         [](Gui* gui) { gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdMax); }},
        {"null gui lock", [](Gui*) { gui_lock(nullptr); }},
        {"canvas end without begin",
         [](Gui* gui) {
             // No unlock follows here or in the later cases that lock, since the device is
             // expected to halt before the lambda returns.
             gui_lock(gui);
             Canvas* c = canvas_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront), 4, 4);
             // A new canvas has no open drawing block, so a lone end counts as a second end and
             // gives that message.
             canvas_draw_end(c);
         },
         "Canvas: drawing block ended twice"},
        {"canvas drawing outside a block",
         [](Gui* gui) {
             gui_lock(gui);
             Canvas* c = canvas_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront), 4, 4);
             canvas_draw_rect(c, 0, 0, 2, 2, true);
         },
         "Canvas: drawing outside a drawing block"},
        {"flex layout of no type",
         [](Gui* gui) {
             gui_lock(gui);
             flex_layout_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack), FlexLayoutTypeMax);
         }},
        {"label text none",
         [](Gui* gui) {
             gui_lock(gui);
             // The label itself is valid, which leaves the null text as the only thing that can
             // trip the check.
             label_set_text(label_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack)), nullptr);
         }},
        {"colour above 24 bits", [](Gui*) { color_hex_to_rgb(0x1000000); }},
        {"toolkit thread deleted",
         [](Gui*) {
             lv_thread_t thread = {};
             lv_thread_delete(&thread);
         },
         "MavoOsal: Cannot delete threads"},
        {"toolkit thread without callback",
         [](Gui*) {
             lv_thread_t thread = {};
             lv_thread_init(&thread, "x", LV_THREAD_PRIO_MID, nullptr, 1024, nullptr);
         }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case boots its own device, because a halted one cannot go on to the next case.
        twin::Result r = gui_device::run([&](Gui* gui) { c.misuse(gui); });
        EXPECT_TRUE(r.halted()) << r.log;
        EXPECT_EQ(r.crash_message, c.message);
    }
}

TEST(GuiService, ToolkitLogLinesReachTheSystemLogWithoutTheirLineEnd) {
    twin::Result r = gui_device::run([](Gui* gui) {
        gui_device::locked(gui, [] {
            lv_log_add(LV_LOG_LEVEL_WARN, "probe", "bridge %d", 7);
            lv_log_add(LV_LOG_LEVEL_TRACE, "probe", "hidden at the default level");
        });
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
    // The toolkit ends its line with its own line feed. Had the bridge kept it, the log would hold
    // "7\n\r\n" and this search, which wants "\r\n" directly after the 7, would fail.
    EXPECT_NE(r.log.find("[W][Gui] \033[0m[Warn] probe: bridge 7\r\n"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("hidden at the default level"), std::string::npos);
}
