#pragma once

// The GUI service: owns the graphics toolkit and both displays, gives clients four layers per
// display to build widgets on, one lock around all toolkit state, and an input path.

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/gui/input.h"
#include "applications/services/gui/modules/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

// Returns true when it consumed the event.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

int32_t gui_srv(void* arg);

// The toolkit's global lock; not recursive.
void gui_lock(Gui* instance);
void gui_unlock(Gui* instance);

GuiLayer* gui_get_layer(Gui* instance, GuiLayerId layer_id);
// The layer's root on that display, to be used as a widget parent.
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);
// Callbacks run in the order they were added.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
// Removes the first item with this callback; a callback not in the list changes nothing.
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);
const uint8_t* gui_display_get_frame_buffer(Gui* instance, GuiDisplayId display_id);

#ifdef __cplusplus
}
#endif
