#pragma once

// A device with the storage service running over a card image, and a body run on a client
// thread with a given application id once the service has published its record.

#include <functional>
#include <string>

#include "applications/services/storage/storage.h"
#include "lib/mavo/core/core.h"
#include "lib/mavo/core/event_flag.h"
#include "platform/sim/twin.h"

namespace storage_device {

// The card in the slot for the next runs; an empty path leaves the slot empty.
void insert_card(const std::string& image);

// Boots, starts the storage service, runs body(storage) on a thread named "Test" with `appid`.
twin::Result run(const std::function<void(Storage*)>& body, const char* appid = "test_app");

// Starts another client thread with its own application id (inside a run).
MavoThread* start_client(const char* name, const char* appid, std::function<void()>* body);

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace storage_device
