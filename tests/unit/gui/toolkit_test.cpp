// The toolkit under the GUI: layout, bad input, deletion during events and flushes in flight,
// checked on a booted device through the frames the displays receive.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/gui/gui_i.h"
#include "lib/mavo/core/core.h"
#include "tests/unit/gui/gui_device.h"

namespace {

lv_obj_t* back_main(Gui* gui) { return &gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack)->obj; }

// The coordinates expected in the flex test hold only while the theme gives such a plain object no
// padding or border, as either would shift its children.
lv_obj_t* box(lv_obj_t* parent, int32_t w, int32_t h) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_size(obj, w, h);
    return obj;
}

bool black_outside(const gui_device::Frame& frame, const lv_area_t& area) {
    for(int y = 0; y < frame.height; y++) {
        for(int x = 0; x < frame.width; x++) {
            // Toolkit areas include both end coordinates, so x1 = 10 and x2 = 49 span 40 pixels.
            bool inside = x >= area.x1 && x <= area.x2 && y >= area.y1 && y <= area.y2;
            if(!inside && !lv_color_eq(frame.at(x, y), lv_color_black())) return false;
        }
    }
    return true;
}

}  // namespace

TEST(Toolkit, FlexPlacesGrowsWrapsAndReverses) {
    struct Case {
        const char* name;
        lv_flex_flow_t flow;
        lv_flex_align_t main_place;
        lv_flex_align_t cross_place;
        int32_t gap;
        uint8_t grow_middle;
        std::vector<lv_area_t> expected;  // three 20 x 10 children in a 100 x 40 container
    };
    // Row grow: 100 - 2 * 20 - 2 * 5 leaves 50 pixels for the middle child, 25 to 74, and centring
    // across gives (40 - 10) / 2 = 15. Row centred: (100 - 60) / 2 = 20 before the first child.
    // Space between: the 40 free pixels form two gaps of 20, so children start at 0, 40 and 80.
    const Case cases[] = {
        {"row", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 5, 0,
         {{0, 0, 19, 9}, {25, 0, 44, 9}, {50, 0, 69, 9}}},
        {"row grow", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, 5, 1,
         {{0, 15, 19, 24}, {25, 15, 74, 24}, {80, 15, 99, 24}}},
        {"row centred", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_END, 0, 0,
         {{20, 30, 39, 39}, {40, 30, 59, 39}, {60, 30, 79, 39}}},
        {"row space between", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_START, 0, 0,
         {{0, 0, 19, 9}, {40, 0, 59, 9}, {80, 0, 99, 9}}},
        {"row reversed", LV_FLEX_FLOW_ROW_REVERSE, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0, 0,
         {{40, 0, 59, 9}, {20, 0, 39, 9}, {0, 0, 19, 9}}},
        {"column", LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, 2, 0,
         {{40, 0, 59, 9}, {40, 12, 59, 21}, {40, 24, 59, 33}}},
        {"row wrap", LV_FLEX_FLOW_ROW_WRAP, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 30, 0,
         {{0, 0, 19, 9}, {50, 0, 69, 9}, {0, 40, 19, 49}}},
    };
    twin::Result r = gui_device::run([&](Gui* gui) {
        gui_device::locked(gui, [&] {
            for(const Case& c : cases) {
                SCOPED_TRACE(c.name);
                lv_obj_t* container = box(back_main(gui), 100, 40);
                lv_obj_set_flex_flow(container, c.flow);
                lv_obj_set_flex_align(container, c.main_place, c.cross_place, LV_FLEX_ALIGN_START);
                // The gap goes on both axes because a row uses pad_column between items and
                // pad_row between wrapped lines. In the wrap case two children and a gap take 70
                // pixels, a third would need 120, so it moves to y = 10 + 30 = 40, below the
                // container.
                lv_obj_set_style_pad_column(container, c.gap, 0);
                lv_obj_set_style_pad_row(container, c.gap, 0);
                lv_obj_t* children[3];
                for(lv_obj_t*& child : children) child = box(container, 20, 10);
                if(c.grow_middle) lv_obj_set_flex_grow(children[1], c.grow_middle);
                // The children have no usable coordinates until the layout has run.
                lv_obj_update_layout(container);
                for(int i = 0; i < 3; i++) {
                    lv_area_t a;
                    // These are absolute coordinates; they match the table because the container
                    // sits at the display's origin.
                    lv_obj_get_coords(children[i], &a);
                    // The table follows creation order, not screen order: in the reversed row the
                    // first child is the rightmost, at 40.
                    const lv_area_t& e = c.expected[i];
                    EXPECT_TRUE(a.x1 == e.x1 && a.y1 == e.y1 && a.x2 == e.x2 && a.y2 == e.y2)
                        << "child " << i << ": " << a.x1 << "," << a.y1 << "," << a.x2 << "," << a.y2;
                }
                // Leaves the root empty, so that each case starts from the same state.
                lv_obj_delete(container);
            }
        });
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

TEST(Toolkit, BadTextAndSizesStayInsideTheirArea) {
    twin::Result r = gui_device::run([](Gui* gui) {
        // The same rectangle as the 40 x 20 holder placed at (10, 10), written with inclusive
        // ends.
        lv_area_t area = {10, 10, 49, 29};
        gui_device::locked(gui, [&] {
            lv_obj_t* holder = box(back_main(gui), 40, 20);
            lv_obj_set_pos(holder, 10, 10);
            lv_obj_t* label = lv_label_create(holder);
            // The width is tied to the holder, so the text wraps and runs out at the bottom, where
            // the holder has to clip it.
            lv_obj_set_width(label, LV_PCT(100));
            std::string long_text(4096, 'W');
            // Puts a space at 7, 15, 23 and so on, which makes words of seven letters and gives
            // the wrapping places to break.
            for(size_t i = 7; i < long_text.size(); i += 8) long_text[i] = ' ';
            lv_label_set_text(label, long_text.c_str());
            lv_obj_t* none = lv_label_create(holder);
            // Null text is accepted here and reads back as null, so the label must also be
            // drawable without any text.
            lv_label_set_text(none, nullptr);
            EXPECT_EQ(lv_label_get_text(none), nullptr);
            // Zero and negative sizes draw nothing, even when opaque.
            for(int32_t size : {0, -5}) {
                lv_obj_t* empty = box(back_main(gui), size, size);
                lv_obj_set_pos(empty, 100, 50);
                // Opaque white at (100, 50) lies outside the holder, so even one pixel drawn for
                // these boxes would fail the black check.
                lv_obj_set_style_bg_opa(empty, LV_OPA_COVER, 0);
                lv_obj_set_style_bg_color(empty, lv_color_white(), 0);
            }
        });
        gui_device::settle();
        gui_device::Frame back = gui_device::back_frame();
        EXPECT_TRUE(black_outside(back, area));
        // An entirely black frame would pass the check above, so some ink inside the holder is
        // required as well.
        bool ink = false;
        for(int y = area.y1; y <= area.y2; y++) {
            for(int x = area.x1; x <= area.x2; x++) ink = ink || !lv_color_eq(back.at(x, y), lv_color_black());
        }
        EXPECT_TRUE(ink) << "the long text shows inside its box";
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

namespace {

// A global, since the event callback below is a plain function and is registered without user
// data.
int calls_after_delete;

void delete_self(lv_event_t* e) { lv_obj_delete(lv_event_get_current_target(e)); }
void count_after(lv_event_t*) { calls_after_delete++; }

}  // namespace

TEST(Toolkit, AnObjectMayDeleteItselfFromItsOwnEventCallback) {
    twin::Result r = gui_device::run([](Gui* gui) {
        gui_device::locked(gui, [&] {
            lv_obj_t* parent = box(back_main(gui), 50, 50);
            lv_obj_t* child = lv_label_create(parent);
            // Callbacks run in the order they were added, so the deletion comes first and
            // count_after must then be dropped. With the two lines swapped, the counter would
            // reach 1.
            lv_obj_add_event_cb(child, delete_self, LV_EVENT_VALUE_CHANGED, nullptr);
            lv_obj_add_event_cb(child, count_after, LV_EVENT_VALUE_CHANGED, nullptr);
            // LV_RESULT_INVALID tells the sender that the object died during the event, so child
            // must not be used after this line.
            EXPECT_EQ(lv_obj_send_event(child, LV_EVENT_VALUE_CHANGED, nullptr), LV_RESULT_INVALID);
            EXPECT_EQ(calls_after_delete, 0);
            EXPECT_EQ(lv_obj_get_child_count(parent), 0u);
            // A parent deleted from a child's event goes with the child.
            lv_obj_t* other = lv_label_create(parent);
            // Deleting the parent also deletes the child whose callback is still running, so the
            // event code must not touch either of them afterwards.
            lv_obj_add_event_cb(other, [](lv_event_t* e) { lv_obj_delete(lv_obj_get_parent(lv_event_get_current_target(e))); },
                                LV_EVENT_VALUE_CHANGED, nullptr);
            EXPECT_EQ(lv_obj_send_event(other, LV_EVENT_VALUE_CHANGED, nullptr), LV_RESULT_INVALID);
            // The parent's pointer is dead by now, so its removal is checked by counting the
            // children of the root.
            EXPECT_EQ(lv_obj_get_child_count(back_main(gui)), 0u);
        });
        gui_device::settle();
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

namespace {

// A display whose flush completes later, from another thread.
struct SlowFlush {
    // The buffer's content when the flush began, compared with at_ready, taken just before
    // completion; a difference means something drew into a buffer still on its way.
    std::vector<uint8_t> at_flush;
    std::vector<uint8_t> at_ready;
    uint32_t flushes = 0;
    uint32_t flush_while_busy = 0;
    bool busy = false;
    lv_display_t* display = nullptr;
    // One full screen: 16 x 8 pixels at 3 bytes each, 384 bytes.
    uint8_t buffer[16 * 8 * 3];
};
SlowFlush* slow;

// Returns without reporting completion, so the display counts as flushing until finish_flushes
// reports it from the other thread.
void slow_flush(lv_display_t*, const lv_area_t*, uint8_t* px_map) {
    if(slow->busy) slow->flush_while_busy++;
    slow->busy = true;
    slow->flushes++;
    // In direct mode the pixel pointer is the start of the screen-sized buffer, so the whole of it
    // can be copied whichever area was drawn.
    slow->at_flush.assign(px_map, px_map + sizeof(slow->buffer));
}

int32_t finish_flushes(void*) {
    // Polls 40 times at 5 ms, about 200 ms in all, then ends whether or not a flush came; the
    // test's rendering has to fall within that time.
    for(int i = 0; i < 40; i++) {
        mavo_delay_ms(5);
        if(!slow->busy) continue;
        // Nothing touched the buffer while it was on its way.
        slow->at_ready.assign(slow->buffer, slow->buffer + sizeof(slow->buffer));
        EXPECT_EQ(slow->at_ready, slow->at_flush);
        // Cleared before the display is told, because the waiting renderer may start the next
        // flush at once. In the other order that flush could be counted as overlapping, or its
        // busy mark wiped out.
        slow->busy = false;
        lv_display_flush_ready(slow->display);
    }
    return 0;
}

}  // namespace

TEST(Toolkit, AFlushInFlightIsWaitedFor) {
    twin::Result r = gui_device::run([](Gui* gui) {
        SlowFlush state;
        slow = &state;
        gui_device::locked(gui, [&] {
            state.display = lv_display_create(16, 8);
            lv_display_set_flush_cb(state.display, slow_flush);
            lv_display_set_color_format(state.display, LV_COLOR_FORMAT_RGB888);
            // With no second buffer the renderer cannot draw ahead and has to wait for the flush
            // in flight.
            lv_display_set_buffers(state.display, state.buffer, nullptr, sizeof(state.buffer), LV_DISPLAY_RENDER_MODE_DIRECT);
            // The finisher is not running yet, so this first flush is still in flight when the
            // next rendering is asked for.
            lv_refr_now(state.display);
        });
        // The thread works without the GUI lock. The body holds that lock while lv_refr_now waits,
        // so a finisher that needed it could never end the wait.
        MavoThread* finisher = mavo_thread_alloc_ex("Finisher", 16 * 1024, finish_flushes, nullptr);
        mavo_thread_start(finisher);
        gui_device::locked(gui, [&] {
            // Two areas apart: two flushes, the second only after the first is done.
            lv_obj_t* screen = lv_display_get_screen_active(state.display);
            lv_obj_t* a = lv_obj_create(screen);
            lv_obj_t* b = lv_obj_create(screen);
            lv_obj_set_size(a, 2, 2);
            lv_obj_set_size(b, 2, 2);
            lv_obj_set_pos(b, 13, 5);
            for(lv_obj_t* o : {a, b}) {
                lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
                lv_obj_set_style_bg_color(o, lv_color_white(), 0);
            }
            lv_refr_now(state.display);
        });
        // The thread uses state, a local of this body, so it has to be finished before the
        // counters are read and the body returns.
        mavo_thread_join(finisher);
        mavo_thread_free(finisher);
        // One flush for the first full rendering and one for each of the two separate boxes.
        EXPECT_GE(state.flushes, 3u);
        EXPECT_EQ(state.flush_while_busy, 0u);
        // First byte of the second box's corner at (13, 5): (5 * 16 + 13) * 3 = 279. White has
        // 0xFF in all channels, so their order does not matter.
        EXPECT_EQ(state.buffer[(5 * 16 + 13) * 3], 0xFF);
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

TEST(Toolkit, LabelsAlignAndCutWithDots) {
    twin::Result r = gui_device::run([](Gui* gui) {
        gui_device::locked(gui, [&] {
            lv_obj_t* label = lv_label_create(back_main(gui));
            lv_obj_set_width(label, 60);
            lv_obj_set_style_text_font(label, &lv_font_cubic_12, 0);
            lv_obj_set_style_text_color(label, lv_color_white(), 0);
            lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_RIGHT, 0);
            lv_label_set_text(label, "ab");
        });
        gui_device::settle();
        gui_device::Frame back = gui_device::back_frame();
        gui_device::Frame expected = gui_device::Frame::back();
        int width = gui_device::text_width(&lv_font_cubic_12, "ab");
        // Right alignment in a 60 pixel label puts the text's start at 60 minus its own width.
        expected.text(60 - width, 0, &lv_font_cubic_12, "ab", lv_color_white());
        EXPECT_EQ(gui_device::difference(back, expected), "");

        gui_device::locked(gui, [&] {
            lv_obj_clean(back_main(gui));
            lv_obj_t* label = lv_label_create(back_main(gui));
            // The fixed height stops the label from growing to further lines, which is what forces
            // the dot mode to cut the text.
            lv_obj_set_size(label, 40, 13);
            lv_obj_set_style_text_font(label, &lv_font_cubic_12, 0);
            lv_obj_set_style_text_color(label, lv_color_white(), 0);
            lv_label_set_long_mode(label, LV_LABEL_LONG_DOT);
            lv_label_set_text(label, "abcdefghijkl");
        });
        gui_device::settle();
        back = gui_device::back_frame();
        expected = gui_device::Frame::back();
        std::string shown = "abcd...";
        // Together the two checks pin the cut: four letters with dots fit in 40 pixels, five do
        // not. A changed font fails here before the picture is compared.
        ASSERT_LE(gui_device::text_width(&lv_font_cubic_12, shown.c_str()), 40);
        ASSERT_GT(gui_device::text_width(&lv_font_cubic_12, "abcde..."), 40);
        expected.text(0, 0, &lv_font_cubic_12, shown.c_str(), lv_color_white());
        EXPECT_EQ(gui_device::difference(back, expected), "");
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

namespace {

int repeated_runs;
int self_deleting_runs;
// Holds the times of the first eight runs; later runs are counted but not stored.
uint32_t periodic_ticks[8];
int periodic_runs;

}  // namespace

TEST(Toolkit, TimersRunOnTheGuiThreadByPeriodAndRepeatCount) {
    twin::Result r = gui_device::run([](Gui* gui) {
        gui_device::locked(gui, [] {
            lv_timer_t* twice = lv_timer_create([](lv_timer_t*) { repeated_runs++; }, 10, nullptr);
            // After its second run the toolkit deletes this timer itself, so the handle must not
            // be used later.
            lv_timer_set_repeat_count(twice, 2);
            lv_timer_create(
                [](lv_timer_t* timer) {
                    self_deleting_runs++;
                    lv_timer_delete(timer);
                },
                5, nullptr);
            lv_timer_create(
                [](lv_timer_t*) {
                    if(periodic_runs < 8) periodic_ticks[periodic_runs] = lv_tick_get();
                    periodic_runs++;
                },
                40, nullptr);
        });
        // Waits without the lock, so that the GUI thread can run the timers.
        mavo_delay_ms(200);
        gui_device::locked(gui, [] {
            EXPECT_EQ(repeated_runs, 2);
            EXPECT_EQ(self_deleting_runs, 1);
            // At 40 ms a run, 200 ms holds at most 5 runs; at the latest allowed pace of 48 ms it
            // still holds 4.
            EXPECT_GE(periodic_runs, 4);
            EXPECT_LE(periodic_runs, 5);
            // The GUI's 8 ms tick runs a 40 ms timer no earlier than due and at most a tick late.
            for(int i = 1; i < periodic_runs && i < 8; i++) {
                uint32_t gap = periodic_ticks[i] - periodic_ticks[i - 1];
                EXPECT_GE(gap, 40u);
                EXPECT_LE(gap, 48u);
            }
        });
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

TEST(Toolkit, BarsAndImagesDrawTheirParts) {
    twin::Result r = gui_device::run([](Gui* gui) {
        // Static, because the image keeps only pointers to the descriptor and its pixels and reads
        // them when it is drawn, after this block has ended.
        static const uint8_t grey[] = {0x40, 0x80, 0xC0, 0xFF};
        static const lv_image_dsc_t picture = {{LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_L8, 0, 2, 2, 2}, 4, grey, nullptr};
        gui_device::locked(gui, [&] {
            lv_obj_t* front = &gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront)->obj;
            lv_obj_t* bar = lv_bar_create(front);
            lv_obj_set_size(bar, 50, 4);
            lv_obj_set_pos(bar, 10, 2);
            lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
            lv_obj_set_style_bg_color(bar, lv_color_hex(0x00FF00), LV_PART_INDICATOR);
            // The default range is 0 to 100, so 37 is a percentage. Without animation the next
            // frame already shows the final length.
            lv_bar_set_value(bar, 37, LV_ANIM_OFF);
            lv_obj_t* plain = lv_image_create(front);
            lv_image_set_src(plain, &picture);
            lv_obj_set_pos(plain, 0, 10);
            lv_obj_t* tinted = lv_image_create(front);
            lv_image_set_src(tinted, &picture);
            lv_obj_set_pos(tinted, 4, 10);
            lv_obj_set_style_image_recolor(tinted, lv_color_hex(0xFF0000), 0);
            // At full opacity the recolour replaces each grey value, so all four pixels of the
            // tinted copy become pure red.
            lv_obj_set_style_image_recolor_opa(tinted, LV_OPA_COVER, 0);
        });
        gui_device::settle();
        gui_device::Frame expected = gui_device::Frame::front();
        // Integer division gives 50 * 37 / 100 = 18 pixels, not 18.5.
        expected.fill(10, 2, 50 * 37 / 100, 4, lv_color_hex(0x00FF00));
        for(int i = 0; i < 4; i++) {
            // Pixels run row by row: i = 3 lands at (1, 11). The tinted copy is the same square
            // four columns to the right.
            expected.set(i % 2, 10 + i / 2, lv_color_make(grey[i], grey[i], grey[i]));
            expected.set(4 + i % 2, 10 + i / 2, lv_color_hex(0xFF0000));
        }
        EXPECT_EQ(gui_device::difference(gui_device::front_frame(), expected), "");
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}
