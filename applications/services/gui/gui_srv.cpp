// The GUI service thread: start-up of the toolkit and both displays, the tick that runs the
// toolkit's timers, the frame hand-over to the display services, the log bridge and input.

#include <stdlib.h>
#include <string.h>

#include "applications/services/back_display/back_display.h"
#include "applications/services/front_display/front_display.h"
#include "applications/services/gui/gui_i.h"
#include "lib/lvgl_addons/lv_storage_fs.h"
#include "lib/lvgl_addons/lv_theme_back.h"
#include "lib/lvgl_addons/lv_theme_front.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "lib/mavo/core/log.h"
#include "lib/mavo/core/record.h"

#define TAG "Gui"

namespace {

// Indexed by the toolkit's level; gui_log_print logs a level outside the table as debug.
const MavoLogLevel log_levels[] = {
    [LV_LOG_LEVEL_TRACE] = MavoLogLevelDebug, [LV_LOG_LEVEL_INFO] = MavoLogLevelInfo,
    [LV_LOG_LEVEL_WARN] = MavoLogLevelWarn,   [LV_LOG_LEVEL_ERROR] = MavoLogLevelError,
    [LV_LOG_LEVEL_USER] = MavoLogLevelDebug,
};

// Every toolkit line ends in a line end, which the system log adds itself.
void gui_log_print(lv_log_level_t level, const char* buf) {
    // The toolkit's text is const, so the line end is cut from a copy.
    char* line = strdup(buf);
    size_t length = strlen(line);
    if(length > 0) line[length - 1] = '\0';
    MavoLogLevel mapped = level >= 0 && (size_t)level < MAVO_ARRAY_SIZE(log_levels) ? log_levels[level] : MavoLogLevelDebug;
    mavo_log_print_format(mapped, TAG, "%s", line);
    free(line);
}

// Hands over the whole frame whichever area changed, because in direct mode the buffer holds the
// complete picture.
void gui_flush_front(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* gui_display = (GuiDisplay*)lv_display_get_user_data(display);
    mavo_check(px_map == gui_display->draw_buffer, "Gui: flush of a foreign buffer");
    front_display_draw((FrontDisplaySrv*)gui_display->driver, gui_display->draw_buffer);
    // front_display_draw returns once the frame has been taken over, so the toolkit may draw into
    // the buffer again from here.
    lv_display_flush_ready(display);
}

void gui_flush_back(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* gui_display = (GuiDisplay*)lv_display_get_user_data(display);
    mavo_check(px_map == gui_display->draw_buffer, "Gui: flush of a foreign buffer");
    back_display_draw((BackDisplaySrv*)gui_display->driver, gui_display->draw_buffer);
    lv_display_flush_ready(display);
}

struct DisplaySetup {
    const char* record;
    lv_color_format_t color_format;
    lv_display_flush_cb_t flush;
    lv_theme_t* (*theme_alloc)(lv_display_t*);
};

// RGB888 keeps blue, green, red in memory, the order front_display_draw expects; L8 is the single
// grey byte of back_display_draw.
const DisplaySetup display_setups[GuiDisplayIdMax] = {
    [GuiDisplayIdFront] = {"front_display", LV_COLOR_FORMAT_RGB888, gui_flush_front, lv_theme_front_alloc},
    [GuiDisplayIdBack] = {"back_display", LV_COLOR_FORMAT_L8, gui_flush_back, lv_theme_back_alloc},
};

void gui_display_init(GuiDisplay* gui_display, const DisplaySetup* setup, int32_t width, int32_t height) {
    // The front display needs 72 x 16 x 3 = 3456 bytes.
    gui_display->draw_buffer_size = (size_t)width * (size_t)height * lv_color_format_get_size(setup->color_format);
    gui_display->draw_buffer = (uint8_t*)malloc(gui_display->draw_buffer_size);
    lv_display_t* display = lv_display_create(width, height);
    gui_display->lv_display = display;
    gui_display->driver = mavo_record_open(setup->record);
    // The flush callbacks find their buffer and driver through this pointer, so gui_display must
    // outlive the display.
    lv_display_set_user_data(display, gui_display);
    lv_display_set_flush_cb(display, setup->flush);
    // The format has to be set before the buffers, since LVGL works out the row stride from it.
    lv_display_set_color_format(display, setup->color_format);
    // With a single buffer in direct mode, LVGL redraws only the changed areas and leaves the rest
    // of the picture in place.
    lv_display_set_buffers(display, gui_display->draw_buffer, nullptr, (uint32_t)gui_display->draw_buffer_size,
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(display, setup->theme_alloc(display));
}

// Three layers are ones LVGL keeps for each display; the main layer is the active screen, or on
// the back display a narrower object inside it.
lv_obj_t* gui_layer_root(Gui* gui, GuiLayerId layer_id, GuiDisplayId display_id) {
    lv_display_t* display = gui->displays[display_id].lv_display;
    switch(layer_id) {
    case GuiLayerIdSystem: return lv_display_get_layer_sys(display);
    case GuiLayerIdTop: return lv_display_get_layer_top(display);
    case GuiLayerIdBottom: return lv_display_get_layer_bottom(display);
    case GuiLayerIdMain: break;
    default: mavo_crash("Gui: no such layer");
    }
    lv_obj_t* screen = lv_display_get_screen_active(display);
    if(display_id == GuiDisplayIdFront) return screen;
    // The back panel's rightmost columns stay outside the main layer.
    lv_obj_t* root = lv_obj_create(screen);
    lv_obj_set_pos(root, 0, 0);
    lv_obj_set_size(root, lv_display_get_horizontal_resolution(display) - GUI_BACK_MAIN_RIGHT_MARGIN,
                    lv_display_get_vertical_resolution(display));
    return root;
}

void gui_tick(void* context) {
    (void)context;
    // LVGL's timer handler takes the toolkit lock itself, so it must not be held here: the lock is
    // not recursive.
    lv_timer_periodic_handler();
}

// Empties the queue without waiting and under a single lock, as gui_input_dispatch expects the
// lock to be held and clients may change widgets and lists from other threads.
void gui_input_handler(MavoEventLoopObject* object, void* context) {
    Gui* gui = (Gui*)context;
    mavo_check(object == (MavoEventLoopObject*)gui->input_queue, "Gui: input from an unknown object");
    lv_lock();
    InputEvent event;
    while(mavo_message_queue_get(gui->input_queue, &event, 0) == MavoStatusOk) gui_input_dispatch(gui, &event);
    lv_unlock();
}

}  // namespace

// Builds everything on this thread and then stays in the event loop, which runs both the tick and
// the input handler. Neither can see a half-built Gui, as the loop starts only after the displays,
// layer roots and input lists are ready.
int32_t gui_srv(void* arg) {
    (void)arg;
    Gui* gui = (Gui*)malloc(sizeof(Gui));
    gui->power = mavo_record_open("power");

    gui->event_loop = mavo_event_loop_alloc();
    gui->input_queue = mavo_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    mavo_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, MavoEventLoopEventIn, gui_input_handler, gui);
    mavo_event_loop_tick_set(gui->event_loop, GUI_TICK_INTERVAL, gui_tick, gui);

    // Has to precede every other toolkit call, including the creation of the displays.
    lv_init();
    lv_storage_driver_init();
    lv_tick_set_cb(mavo_get_tick);
    lv_delay_set_cb(mavo_delay_ms);
    lv_log_register_print_cb(gui_log_print);

    gui_display_init(&gui->displays[GuiDisplayIdFront], &display_setups[GuiDisplayIdFront], GUI_FRONT_WIDTH,
                     GUI_FRONT_HEIGHT);
    gui_display_init(&gui->displays[GuiDisplayIdBack], &display_setups[GuiDisplayIdBack],
                     (int32_t)back_display_get_width(), (int32_t)back_display_get_height());

    // Runs after both displays are set up, because each root is taken from its display or created
    // on that display's screen.
    for(int layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
        for(int display_id = 0; display_id < GuiDisplayIdMax; display_id++) {
            mavo_check(!gui->layers[layer_id].root_objs[display_id], "Gui: layer root set twice");
            gui->layers[layer_id].root_objs[display_id] = gui_layer_root(gui, (GuiLayerId)layer_id, (GuiDisplayId)display_id);
        }
        gui->layers[layer_id].input_list.head = nullptr;
    }

    // Published last, so a client that opens the record finds all roots and empty input lists in
    // place.
    mavo_record_create(RECORD_GUI, gui);
    mavo_event_loop_run(gui->event_loop);
    return 0;
}
