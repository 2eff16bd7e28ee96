// The widgets a user drives with keys, and the canvas's drawing blocks.

#include <gtest/gtest.h>

#include <vector>

#include "applications/services/gui/gui_i.h"
#include "applications/services/gui/modules/canvas.h"
#include "applications/services/gui/modules/flex_layout.h"
#include "applications/services/gui/modules/label.h"
#include "applications/services/gui/modules/menu.h"
#include "applications/services/gui/modules/submenu.h"
#include "applications/services/gui/modules/var_item_list.h"
#include "lib/mavo/core/core.h"
#include "tests/unit/gui/gui_device.h"

namespace {

// Parents every widget in these tests to the main layer, so the display argument alone decides
// whether a list lands on the back or the front screen.
Widget* main_root(Gui* gui, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
}

// Puts one event on the queue the GUI reads its input from, then settles, so its effects can be
// checked as soon as this returns. The tests call it outside the locked blocks. The assertion
// leaves only this helper when it fails, not the calling test.
void press(Gui* gui, InputKey key, InputType type = InputTypeShort) {
    InputEvent event = {key, type, 0, 0};
    ASSERT_EQ(mavo_message_queue_put(gui->input_queue, &event, MavoWaitForever), MavoStatusOk);
    gui_device::settle();
}

// The item callbacks capture nothing and get a null context, so they reach the test's local vector
// through this pointer. Each test must set it before the first key, and the vector must outlive
// the widgets.
std::vector<uint32_t>* chosen;
std::vector<int32_t>* changed;

}  // namespace

// Both lists see the same keys. The first Down moves the submenu from 10 to 11 and the menu from 7
// to 8; the repeated Down moves the submenu to 12, while the menu is at its last item and stays.
// Ok then picks 8 and 12.
TEST(Widgets, MenusMoveFocusAndChooseWithKeys) {
    twin::Result r = gui_device::run([](Gui* gui) {
        std::vector<uint32_t> picks;
        chosen = &picks;
        Submenu* submenu = nullptr;
        Menu* menu = nullptr;
        gui_device::locked(gui, [&] {
            submenu = submenu_alloc(main_root(gui, GuiDisplayIdBack));
            // Indexes start at 10 so that they differ from the items' positions and from the
            // menu's 7 and 8; each pick therefore tells which list it came from.
            for(uint32_t i = 0; i < 6; i++) {
                submenu_add_item(submenu, "Item", 10 + i, [](void*, uint32_t index) { chosen->push_back(index); }, nullptr);
            }
            menu = menu_alloc(main_root(gui, GuiDisplayIdFront));
            menu_add_item(menu, "A", "x", nullptr, 7, [](void*, uint32_t index) { chosen->push_back(index); }, nullptr);
            menu_add_item(menu, "B", nullptr, nullptr, 8, [](void*, uint32_t index) { chosen->push_back(index); }, nullptr);
        });
        press(gui, InputKeyDown);
        press(gui, InputKeyDown, InputTypeRepeat);
        press(gui, InputKeyDown, InputTypePress);  // presses do not move
        press(gui, InputKeyOk);
        // Both lists take the keys, the front display's first.
        std::vector<uint32_t> expected = {8, 12};
        EXPECT_EQ(picks, expected);
        gui_device::locked(gui, [&] {
            EXPECT_EQ(submenu_get_selected_item_index(submenu), 12u);
            EXPECT_EQ(menu_get_selected_item_index(menu), 8u);
            // The group hands back the plain LVGL object, and the cast holds only while that
            // object sits at the start of SubmenuItem. The focused state is looked for on the
            // item's cursor, a separate object.
            SubmenuItem* item = (SubmenuItem*)lv_group_get_focused(submenu->group);
            EXPECT_TRUE(lv_obj_has_state(item->cursor, LV_STATE_FOCUSED));
            // No wrap-around at the ends.
            for(int i = 0; i < 10; i++) lv_group_focus_next(submenu->group);
            // Ten steps from 12 run past the last item. With wrap-around they would end at 10, so
            // 15 shows that focus stops at the end.
            EXPECT_EQ(submenu_get_selected_item_index(submenu), 15u);
            // Selection goes by the index given when the item was added, not by position: 11 is
            // the second item.
            submenu_set_selected_item_index(submenu, 11);
            EXPECT_EQ(submenu_get_selected_item_index(submenu), 11u);
            // A reset drops the items but keeps the list object, which is why its child count can
            // still be read before the free.
            submenu_reset(submenu);
            EXPECT_EQ(lv_obj_get_child_count(&submenu->widget.obj), 0u);
            submenu_free(submenu);
            menu_free(menu);
        });
    });
    // The body runs on the simulated device, so a crash there reaches the test only through this
    // result; the crash message and log are printed to explain it.
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

TEST(Widgets, VariableItemsChangeWithinTheirRange) {
    twin::Result r = gui_device::run([](Gui* gui) {
        std::vector<int32_t> values;
        changed = &values;
        VarItemList* list = nullptr;
        VarItem *spin = nullptr, *choice = nullptr, *toggle = nullptr, *time = nullptr;
        gui_device::locked(gui, [&] {
            list = var_item_list_alloc(main_root(gui, GuiDisplayIdBack));
            // Records the value without its item, so the order of the entries is what ties each
            // one to a widget.
            auto note = [](void*, int32_t value) { changed->push_back(value); };
            // Runs from 0 to 20 in steps of 10, so two presses reach the top and a third has
            // nowhere to go.
            spin = var_item_list_add_spinbox(list, "Level", "%", 0, 20, 10, note, nullptr);
            // The array ends with this block, while the strings are literals that stay; the
            // selector is still driven by keys afterwards.
            const char* names[] = {"Low", "High"};
            choice = var_item_list_add_selector(list, "Mode", nullptr, names, 2, note, nullptr);
            toggle = var_item_list_add_switch(list, "Sound", note, nullptr);
            time = var_item_list_add_timebox(list, "Timer", 0, 120, 15, note, nullptr);
            // No key reaches the timer, so the later check of its text also shows that setting the
            // flag alone changes what is displayed.
            var_item_set_flags(time, VarItemFlagMinIsInf);
        });
        press(gui, InputKeyRight);
        press(gui, InputKeyRight);
        press(gui, InputKeyRight);  // at the top: no change
        // Ok puts the focused spinbox into editing, which shows both as a state on its editor and
        // as the list's edited pointer.
        press(gui, InputKeyOk);
        gui_device::locked(gui, [&] {
            EXPECT_TRUE(lv_obj_has_state(&spin->editor->obj, LV_STATE_EDITED));
            EXPECT_EQ(list->edited, spin->editor);
            EXPECT_STREQ(lv_label_get_text(spin->editor->text), "20%");
            EXPECT_TRUE(lv_obj_has_state(spin->editor->arrow_right, LV_STATE_DISABLED));
        });
        // Down moves on to the selector even though the spinbox was being edited. Had it only
        // ended the editing, the next Right would have gone to a spinbox already at its top.
        press(gui, InputKeyDown);
        press(gui, InputKeyRight);
        press(gui, InputKeyDown);
        press(gui, InputKeyRight);
        press(gui, InputKeyRight);  // a switch turns over
        // The spinbox gives 10 and 20 and is silent at its limit, the selector gives option 1, and
        // the switch goes to 1 and back to 0.
        std::vector<int32_t> expected = {10, 20, 1, 1, 0};
        EXPECT_EQ(values, expected);
        gui_device::locked(gui, [&] {
            EXPECT_EQ(list->edited, nullptr);
            EXPECT_STREQ(lv_label_get_text(choice->editor->text), "High");
            EXPECT_STREQ(lv_label_get_text(toggle->editor->text), "Off");
            // The timer still holds its minimum of 0, which the flag shows as this sign instead of
            // a time.
            EXPECT_STREQ(lv_label_get_text(time->editor->text), "\xE2\x88\x9E");
            var_item_set_value(time, 75);
            // 75 seconds are one minute and 15 seconds.
            EXPECT_STREQ(lv_label_get_text(time->editor->text), "1:15");
            var_item_set_value(spin, 500);
            // A value set from code is held to the range as well: 500 becomes the maximum of 20.
            EXPECT_EQ(var_item_get_value(spin), 20);
            const VarItemKeyValue pairs[] = {{"Slow", 5}, {"Fast", 50}};
            VarItem* keyed = var_item_list_add_selector_key_value(list, "Speed", nullptr, pairs, 2, nullptr, nullptr);
            // Selects by the paired value, not by position: 50 belongs to the second pair, hence
            // "Fast".
            var_item_set_value_key_value(keyed, pairs, 50);
            EXPECT_STREQ(lv_label_get_text(keyed->editor->text), "Fast");
            var_item_list_free(list);
        });
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

TEST(Widgets, CanvasBlocksNestAndRenderOnlyAtTheLastEnd) {
    twin::Result r = gui_device::run([](Gui* gui) {
        Canvas* canvas = nullptr;
        gui_device::locked(gui, [&] {
            canvas = canvas_alloc(main_root(gui, GuiDisplayIdFront), 72, 16);
            canvas_draw_begin(canvas);
            canvas_draw_begin(canvas);
            canvas_draw_rect(canvas, 1, 7, 70, 8, true);
            canvas_draw_end(canvas);
            lv_draw_buf_t* buf = canvas->draw_buf;
            // Reads the first byte of the pixel in column 5 of row 8, at three bytes a pixel and
            // 72 pixels a row: (8 * 72 + 5) * 3 = 1743. Going straight to the buffer shows when
            // the rectangle is drawn, without waiting for a frame.
            EXPECT_EQ(buf->data[(8 * 72 + 5) * 3], 0) << "still queued after the inner end";
            canvas_draw_end(canvas);
            EXPECT_EQ(buf->data[(8 * 72 + 5) * 3], 0xFF);
        });
        gui_device::settle();
        gui_device::Frame expected = gui_device::Frame::front();
        expected.fill(1, 7, 70, 8, lv_color_white());
        // The difference is an empty string when both frames match.
        EXPECT_EQ(gui_device::difference(gui_device::front_frame(), expected), "");

        // An empty block still redraws the canvas: a cleared buffer shows after it.
        uint64_t frames = gui_device::front_frames();
        gui_device::locked(gui, [&] {
            canvas_clear(canvas);
            canvas_draw_begin(canvas);
            canvas_draw_end(canvas);
        });
        gui_device::settle();
        // The counter was read before the block, so a higher value proves that a new frame went
        // out. Comparing pictures alone would not show that.
        EXPECT_GT(gui_device::front_frames(), frames);
        EXPECT_EQ(gui_device::difference(gui_device::front_frame(), gui_device::Frame::front()), "");
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

TEST(Widgets, LabelsInAColumnSpanItAndGrowTheirText) {
    twin::Result r = gui_device::run([](Gui* gui) {
        gui_device::locked(gui, [&] {
            FlexLayout* flex = flex_layout_alloc(main_root(gui, GuiDisplayIdBack), FlexLayoutTypeColumn);
            Label* label = label_alloc(flex_layout_get_base(flex));
            label_set_text(label, "a");
            // Formats a text much longer than the "a" already set, so the label cannot keep the
            // room it had for the first one.
            label_set_text_fmt(label, "%s %d %s", "longer than before", 12345, "by far");
            EXPECT_STREQ(lv_label_get_text(label->label), "longer than before 12345 by far");
            // LVGL computes layout lazily; without this call the sizes read below could still be
            // the old ones.
            lv_obj_update_layout(&label->widget.obj);
            EXPECT_EQ(lv_obj_get_width(&label->widget.obj), 148);
            EXPECT_EQ(lv_obj_get_width(label->label), 148);
            EXPECT_EQ(lv_obj_get_height(&label->widget.obj), 2 * lv_font_cubic_12.line_height) << "wraps once";
            // The three channels have different values, so swapped channels would fail the check.
            EXPECT_EQ(color_hex_to_rgb(0x8C000A).r, 0x8C);
            EXPECT_EQ(color_hex_to_rgb(0x8C000A).g, 0x00);
            EXPECT_EQ(color_hex_to_rgb(0x8C000A).b, 0x0A);
        });
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}

TEST(Widgets, FrontListsScrollTheFocusedItemToTheMiddle) {
    twin::Result r = gui_device::run([](Gui* gui) {
        Submenu* submenu = nullptr;
        gui_device::locked(gui, [&] {
            submenu = submenu_alloc(main_root(gui, GuiDisplayIdFront));
            for(uint32_t i = 0; i < 6; i++) submenu_add_item(submenu, "Item", i, nullptr, nullptr);
        });
        // Moves focus from item 0 to item 3, far enough down that the list has to scroll.
        for(int i = 0; i < 3; i++) press(gui, InputKeyDown);
        gui_device::locked(gui, [&] {
            lv_obj_t* focused = lv_group_get_focused(submenu->group);
            lv_obj_update_layout(focused);
            lv_area_t area;
            lv_obj_get_coords(focused, &area);
            EXPECT_EQ(submenu_get_selected_item_index(submenu), 3u);
            EXPECT_GT(lv_obj_get_scroll_y(&submenu->widget.obj), 0);
            // Both area edges are inclusive, hence the added one: an item on rows 1 to 14 gives (1
            // + 14 + 1) / 2 = 8.
            EXPECT_EQ((area.y1 + area.y2 + 1) / 2, 8) << area.y1 << ".." << area.y2;
            // Back at the top nothing is scrolled past the start.
            for(int i = 0; i < 5; i++) lv_group_focus_prev(submenu->group);
            // Three of the five steps reach item 0 and the other two have nowhere to go.
            EXPECT_EQ(lv_obj_get_scroll_y(&submenu->widget.obj), 0);
        });
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}
