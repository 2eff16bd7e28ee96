#pragma once

// A device with the storage service running over a card image, and a body run on a client
// thread with a given application id once the service has published its record.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// Memory the card's DMA can reach, for a run's body: a block of the firmware heap. A bus address
// has 32 bits, and host heap memory may lie above 4 GiB (it does under AddressSanitizer).
class DeviceBuffer {
public:
    explicit DeviceBuffer(size_t size);
    explicit DeviceBuffer(const std::vector<uint8_t>& bytes);
    ~DeviceBuffer();
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    // The first `count` bytes (all of them by default).
    std::vector<uint8_t> bytes(size_t count = SIZE_MAX) const;

private:
    uint8_t* data_;
    size_t size_;
};

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace storage_device
