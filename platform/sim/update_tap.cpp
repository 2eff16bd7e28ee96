/*
 * Passes the update task's progress reports on to one listener, if set: the linker sends calls to
 * the wrapper, which runs the real function first.
 */
#include "platform/sim/update_tap.h"

#include <utility>

#include "applications/system/updater/worker/update_task.h"
#include "lib/mavo/core/mavo_string.h"

namespace update_tap {
namespace {

Listener listener;

}  // namespace

void listen(Listener new_listener) {
    listener = std::move(new_listener);
}

}  // namespace update_tap

extern "C" void __real_update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress);

extern "C" void __wrap_update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress) {
    __real_update_task_set_progress(update_task, stage, progress);
    if(!update_tap::listener) return;
    // The report is built from the task's state after the real call, not from the arguments;
    // stages from UpdateTaskStageError upward count as failed.
    const UpdateTaskState* state = update_task_get_state(update_task);
    update_tap::listener({mavo_string_get_cstr(state->status), state->overall_progress,
                          state->stage >= UpdateTaskStageError, state->stage == UpdateTaskStageCompleted});
}
