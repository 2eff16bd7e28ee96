#pragma once

// Runs the Kermit sender on a freshly booted device with its log captured, over a file held in
// memory and an output that the test routes (to the module's receiver, to a terminal, ...).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "applications/system/updater/worker/kermit.h"
#include "lib/mavo/core/core.h"
#include "platform/devices/siwx917/kermit_receiver.h"
#include "platform/sim/twin.h"

namespace kermit_device {

// The sender's world: the file it reads and where its bytes go.
struct Io {
    std::vector<uint8_t> file;
    size_t position = 0;
    std::vector<size_t> read_sizes;  // what each read asked for
    std::string sent;                // every byte the sender wrote
    std::function<void(const uint8_t*, size_t)> wire;
    size_t send_limit = SIZE_MAX;    // a send that would pass this many bytes in total comes back short
    size_t failing_read = SIZE_MAX;  // the read (counted from 0) that fails, as on a card that stopped

    static size_t read(void* context, uint8_t* buffer, size_t length) {
        auto* io = static_cast<Io*>(context);
        io->read_sizes.push_back(length);
        if(io->read_sizes.size() - 1 == io->failing_read) return KERMIT_SRC_READ_ERROR;
        size_t n = std::min(length, io->file.size() - io->position);
        std::copy_n(io->file.begin() + io->position, n, buffer);
        io->position += n;
        return n;
    }
    static size_t send(void* context, const uint8_t* buffer, size_t length) {
        auto* io = static_cast<Io*>(context);
        size_t n = std::min(length, io->send_limit - std::min(io->send_limit, io->sent.size()));
        io->sent.append(reinterpret_cast<const char*>(buffer), n);
        if(io->wire) io->wire(buffer, n);
        return n;
    }
    static constexpr kermit_io_t callbacks = {read, send};
};

// Sender and module receiver wired back to back: every byte sent reaches the receiver, whose
// answers wait in `to_sender` until `pump` feeds them.
struct Link {
    Io io;
    std::string to_sender;
    siwx917::KermitReceiver peer;
    kermit_t* kermit;

    explicit Link(std::vector<uint8_t> file, uint32_t peer_max_ext = 900, siwx917::KermitFaults faults = {})
        : peer(peer_max_ext, [this](const std::string& bytes) { to_sender += bytes; }, faults) {
        io.file = std::move(file);
        io.wire = [this](const uint8_t* data, size_t size) {
            for(size_t i = 0; i < size; i++) peer.feed(data[i]);
        };
        kermit = kermit_alloc(&Io::callbacks, &io);
    }
    ~Link() { kermit_free(kermit); }

    // Feeds the answers until the transfer ends, fails or stalls; true when it completed.
    bool pump() {
        while(kermit_is_active(kermit)) {
            if(to_sender.empty()) return false;
            std::string chunk;
            chunk.swap(to_sender);
            if(!kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()))
                return false;
        }
        return true;
    }
    bool transfer(uint8_t timeout_seconds = 2) { return kermit_start(kermit, timeout_seconds) && pump(); }
};

// Boots a device, captures its log and runs `body` on a thread.
inline twin::Result on_device(std::function<void()> body) {
    return twin::run([&body] {
        mavo_init();
        mavo_log_add_handler(MavoLogHandler{twin::capture_handler, nullptr});
        MavoThread* thread = mavo_thread_alloc_ex(
            "Test", 64 * 1024,
            [](void* context) -> int32_t {
                (*static_cast<std::function<void()>*>(context))();
                return 0;
            },
            &body);
        mavo_thread_start(thread);
        mavo_run();
    });
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for(auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

}  // namespace kermit_device
