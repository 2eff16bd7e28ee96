// The GUI's client interface: the lock, the layers and their input lists, the frame buffers.

#include "applications/services/gui/gui_i.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"

void gui_lock(Gui* instance) {
    mavo_check(instance);
    lv_lock();
}

void gui_unlock(Gui* instance) {
    mavo_check(instance);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* instance, GuiLayerId layer_id) {
    mavo_check(instance);
    mavo_check((unsigned)layer_id < GuiLayerIdMax);
    return &instance->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    mavo_check(layer);
    mavo_check((unsigned)display_id < GuiDisplayIdMax);
    return (Widget*)layer->root_objs[display_id];
}

// Takes no lock itself, while the service thread walks this list under the toolkit lock, so
// callers should hold gui_lock. Adding the same callback twice makes it run twice.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    mavo_check(layer);
    mavo_check(callback);
    GuiInputItem* item = (GuiInputItem*)malloc(sizeof(GuiInputItem));
    item->callback = callback;
    item->context = context;
    // Walking the links rather than the items lets an empty list need no special case.
    GuiInputItem** tail = &layer->input_list.head;
    while(*tail) tail = &(*tail)->next;
    *tail = item;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    mavo_check(layer);
    for(GuiInputItem** link = &layer->input_list.head; *link; link = &(*link)->next) {
        if((*link)->callback != callback) continue;
        GuiInputItem* item = *link;
        *link = item->next;
        free(item);
        return;
    }
}

// This is the live buffer the toolkit renders into, not a copy; hold gui_lock while reading it.
const uint8_t* gui_display_get_frame_buffer(Gui* instance, GuiDisplayId display_id) {
    mavo_check(instance);
    mavo_check((unsigned)display_id < GuiDisplayIdMax);
    return instance->displays[display_id].draw_buffer;
}

// Within a layer the widgets of both displays come first, and the callbacks run only if no widget
// consumed the event. Consuming stops the next stage, not the current one: the remaining widgets
// or callbacks of that stage still see the event.
void gui_input_dispatch(Gui* gui, const InputEvent* event) {
    for(int layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
        GuiLayer* layer = &gui->layers[layer_id];
        bool consumed = false;
        for(int display_id = 0; display_id < GuiDisplayIdMax; display_id++) {
            lv_obj_t* root = layer->root_objs[display_id];
            for(uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
                lv_obj_t* child = lv_obj_get_child(root, (int32_t)i);
                // Only direct children of the root are asked, and derived classes such as
                // canvas_class count as widgets.
                if(lv_obj_has_class(child, &widget_class) && widget_input((Widget*)child, event)) consumed = true;
            }
        }
        if(consumed) return;
        for(GuiInputItem* item = layer->input_list.head; item; item = item->next) {
            if(item->callback(event, item->context)) consumed = true;
        }
        if(consumed) return;
    }
}
