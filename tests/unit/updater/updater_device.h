#pragma once

// Helpers for the update task's tests: a booted device with its log captured, a body run on a
// thread there, and a recorder of the task's progress reports.

#include <functional>
#include <string>
#include <vector>

#include "applications/system/updater/worker/update_task.h"
#include "lib/mavo/core/core.h"
#include "lib/mavo/core/record.h"
#include "platform/sim/twin.h"

namespace updater_device {

struct Report {
    std::string status;
    int overall;
    bool failed;

    bool operator==(const Report& other) const {
        return status == other.status && overall == other.overall && failed == other.failed;
    }
};

// Lives on the test's host heap; the callback runs on the worker thread inside the device.
struct ReportLog {
    std::vector<Report> reports;

    static void callback(const char* status, const uint8_t overall, bool failed, void* context) {
        static_cast<ReportLog*>(context)->reports.push_back({status, overall, failed});
    }
};

inline void capture_log() {
    mavo_log_add_handler(MavoLogHandler{twin::capture_handler, nullptr});
}

inline void run_on_thread(std::function<void()>* body, const char* name = "Test") {
    MavoThread* thread = mavo_thread_alloc_ex(
        name, 16 * 1024,
        [](void* context) -> int32_t {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        body);
    mavo_thread_start(thread);
}

// A device with the runtime only and a "storage" record that no service stands behind: enough
// for the task's own logic, which never reaches the card.
inline twin::Result without_card(std::function<void()> body) {
    return twin::run([&body] {
        mavo_init();
        capture_log();
        static int no_storage;
        mavo_record_create("storage", &no_storage);
        run_on_thread(&body);
        mavo_run();
    });
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace updater_device
