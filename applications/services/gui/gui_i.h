#pragma once

#include "applications/services/gui/gui.h"
#include "lib/mavo/core/event_loop.h"
#include "platform/lvgl/lvgl.h"

#define GUI_INPUT_QUEUE_SIZE 16
#define GUI_TICK_INTERVAL 8
#define GUI_FRONT_WIDTH 72
#define GUI_FRONT_HEIGHT 16
#define GUI_BACK_MAIN_RIGHT_MARGIN 12

typedef struct GuiInputItem GuiInputItem;
struct GuiInputItem {
    GuiInputItem* next;
    GuiInputCallback callback;
    void* context;
};

typedef struct {
    GuiInputItem* head;
} GuiInputItemList;

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer;
    void* driver;  // FrontDisplaySrv* or BackDisplaySrv*
    size_t draw_buffer_size;
} GuiDisplay;

struct GuiLayer {
    GuiInputItemList input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

struct Gui {
    void* power;
    MavoEventLoop* event_loop;
    MavoMessageQueue* input_queue;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

// Offers the event to the layers in order until one consumes it; the lock is held.
void gui_input_dispatch(Gui* gui, const InputEvent* event);
