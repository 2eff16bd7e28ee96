#pragma once

// Helpers for the event loop's tests: a body run on a thread of a fresh device, and a few
// loop-side readings.

#include <functional>

#include "lib/mavo/core/core.h"
#include "lib/mavo/core/event_loop_i.h"
#include "platform/sim/core.h"
#include "platform/sim/twin.h"

// Runs `body` in a thread of a freshly booted device with the scheduler running. The run ends
// with sim::Stop::Returned once the body has returned, so a body stuck in a loop that never
// stops cannot pass for a finished one.
inline twin::Result run_on_thread(std::function<void()> body) {
    return twin::run([&body] {
        mavo_init();
        MavoThread* thread = mavo_thread_alloc_ex(
            "Test", 16 * 1024,
            [](void* context) -> int32_t {
                (*static_cast<std::function<void()>*>(context))();
                sim::stop(sim::Stop::Returned);
            },
            &body);
        mavo_thread_start(thread);
        mavo_run();
    });
}

// Starts `body` on a second thread of the running device; it is not joined.
inline void start_helper_thread(std::function<void()>* body) {
    MavoThread* thread = mavo_thread_alloc_ex(
        "Helper", 16 * 1024,
        [](void* context) -> int32_t {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        body);
    mavo_thread_start(thread);
}

inline size_t waiting_items(MavoEventLoop* loop) {
    size_t count = 0;
    for(MavoEventLoopListNode* node = loop->waiting_list.sentinel.next; node != &loop->waiting_list.sentinel;
        node = node->next) {
        count++;
    }
    return count;
}
