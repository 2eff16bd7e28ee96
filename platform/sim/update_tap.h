#pragma once

// A host-side tap on the update task's progress reports: every report the task hands to its
// status callback reaches the listener too, on the worker thread, right after the callback has
// run. The device does nothing differently; the image is linked with the task's report call
// wrapped (cmake/firmware.cmake), as a debugger would set a breakpoint there.

#include <cstdint>
#include <functional>

namespace update_tap {

struct Report {
    const char* status;  // valid during the call only
    uint8_t overall_progress;
    bool failed;
    bool completed;  // the task's last stage, before the restart it asks for
};

using Listener = std::function<void(const Report& report)>;

// One listener per run; an empty one detaches.
void listen(Listener listener);

}  // namespace update_tap
