/*
 * Defines the record shared by the code that builds the screens and the callback that redraws
 * them.
 */
#pragma once

#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/canvas.h"
#include "applications/services/gui/modules/flex_layout.h"
#include "applications/services/gui/modules/label.h"
#include "applications/services/storage/storage.h"
#include "applications/system/updater/updater.h"
#include "applications/system/updater/worker/update_task.h"
#include "lib/mavo/core/event_loop.h"
#include "lib/mavo/core/mavo_string.h"

// The 70-pixel progress bar starts at column 1, which leaves one empty column on either side.
#define UPDATER_CANVAS_WIDTH 72
#define UPDATER_CANVAS_HEIGHT 16

// The updater owns the widgets, task, loop and string; the GUI and storage are borrowed through
// records.
struct Updater {
    Gui* gui;
    Storage* storage;
    MavoEventLoop* event_loop;
    FlexLayout* flex;
    Label* stage_label;
    Label* progress_label;
    Canvas* canvas;
    UpdateTask* update_task;
    MavoString* startup_arg;
};

// The task's status reports, on the worker thread.
void updater_status_changed(const char* status, const uint8_t overall_progress, bool failed, void* context);
