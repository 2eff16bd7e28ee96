// The updater service: builds its screens, starts the update task and then sleeps in its loop.

#include "applications/system/updater/updater_i.h"

#include <stdlib.h>

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/record.h"

// Runs the installer as a service: updater_srv builds everything, blocks in the event loop and
// tears down once the loop returns. Widgets are created and freed under the GUI lock, which the
// status callback takes as well. A missing argument becomes an empty string.
Updater* updater_alloc(const char* arg) {
    Updater* updater = (Updater*)malloc(sizeof(Updater));
    updater->storage = (Storage*)mavo_record_open(RECORD_STORAGE);
    updater->startup_arg = mavo_string_alloc_set_str(arg ? arg : "");
    updater->update_task = update_task_alloc();
    updater->gui = (Gui*)mavo_record_open(RECORD_GUI);
    updater->event_loop = mavo_event_loop_alloc();

    gui_lock(updater->gui);
    GuiLayer* layer = gui_get_layer(updater->gui, GuiLayerIdMain);
    updater->flex = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    updater->stage_label = label_alloc(flex_layout_get_base(updater->flex));
    label_set_text(updater->stage_label, "Updater is starting...");
    updater->progress_label = label_alloc(flex_layout_get_base(updater->flex));
    label_set_text(updater->progress_label, "Waiting for update...");
    updater->canvas = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), UPDATER_CANVAS_WIDTH,
                                   UPDATER_CANVAS_HEIGHT);
    gui_unlock(updater->gui);

    // The callback is set before the start, and after the widgets exist, so the first report
    // already finds labels and a canvas to draw on.
    update_task_set_progress_cb(updater->update_task, updater_status_changed, updater);
    update_task_start(updater->update_task);
    return updater;
}

void updater_free(Updater* updater) {
    mavo_check(updater);
    // The callback is detached and the task freed before the widgets, because a report arriving
    // later would draw on released labels and canvas.
    update_task_set_progress_cb(updater->update_task, nullptr, nullptr);
    update_task_free(updater->update_task);

    gui_lock(updater->gui);
    // The labels live in the layout: they go first.
    label_free(updater->stage_label);
    label_free(updater->progress_label);
    flex_layout_free(updater->flex);
    canvas_free(updater->canvas);
    gui_unlock(updater->gui);

    mavo_event_loop_free(updater->event_loop);
    mavo_string_free(updater->startup_arg);
    // The records are closed last, since freeing the widgets above still needs the GUI.
    mavo_record_close(RECORD_GUI);
    mavo_record_close(RECORD_STORAGE);
    free(updater);
}

int32_t updater_srv(void* arg) {
    Updater* updater = updater_alloc((const char*)arg);
    mavo_event_loop_run(updater->event_loop);
    updater_free(updater);
    return 0;
}
