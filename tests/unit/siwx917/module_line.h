#pragma once

// The line and time around the module model, for tests and benchmarks that play the host: an
// event queue of virtual time, bytes each way at 10 bit times of their sender's rate, and the
// firmware's Kermit sender driven over it.

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/siwx917/bootloader.h"
#include "tests/unit/kermit/kermit_device.h"

namespace module_line {

using siwx917::Bootloader;
using siwx917::BootloaderFaults;
using siwx917::ImageKind;

inline constexpr uint64_t kMs = 1'000'000;

// The line and time around the module: bytes each way take 10 bit times at their sender's rate.
struct Bench {
    size_t sent_bytes = 0;             // every byte the host sent
    uint64_t now = 0;
    uint64_t order = 0;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> events;
    std::string heard;                  // every byte the module sent
    std::vector<uint64_t> heard_at;     // when each arrived
    std::vector<uint32_t> heard_baud;
    uint32_t host_baud = 115200;
    uint64_t host_free_at = 0;
    Bootloader module;

    explicit Bench(BootloaderFaults faults = {})
        : module(Bootloader::Port{[this] { return now; },
                                  [this](uint64_t when, std::function<void()> action) {
                                      events.emplace(std::make_pair(when, order++), std::move(action));
                                  },
                                  [this](uint8_t byte, uint32_t baud) {
                                      heard += char(byte);
                                      heard_at.push_back(now);
                                      heard_baud.push_back(baud);
                                  }},
                 faults) {}

    void run_until(uint64_t until) {
        while(!events.empty() && events.begin()->first.first <= until) {
            auto node = events.extract(events.begin());
            now = node.key().first;
            node.mapped()();
        }
        now = std::max(now, until);
    }
    void run_for(uint64_t duration) { run_until(now + duration); }
    void send(const std::string& bytes) {
        sent_bytes += bytes.size();
        for(char c : bytes) {
            host_free_at = std::max(host_free_at, now) + 10'000'000'000ull / host_baud;
            uint32_t baud = host_baud;
            events.emplace(std::make_pair(host_free_at, order++),
                           [this, c, baud] { module.receive(uint8_t(c), baud); });
        }
        run_until(host_free_at);
    }
    // Waits until `text` was heard after `from`; false if it did not come within `limit`.
    bool expect(const std::string& text, size_t from = 0, uint64_t limit = 1000 * kMs) {
        uint64_t end = now + limit;
        while(heard.find(text, from) == std::string::npos) {
            if(events.empty() || events.begin()->first.first > end) return false;
            run_until(events.begin()->first.first);
        }
        return true;
    }
    // Boot loader reset, leader, menu: ready for a command at 115200.
    void to_menu() {
        module.reset(true);
        run_for(150 * kMs);
        send(std::string(1, '\0'));
        ASSERT_TRUE(expect("Enter 'U'"));
        send("U");
        ASSERT_TRUE(expect("Change UART Baud Rate\r\n"));
        ASSERT_TRUE(expect("Enter Next Command"));
    }
    void change_speed(char key, uint32_t baud) {
        send("b");
        ASSERT_TRUE(expect("5 115200\r\n"));
        size_t from = heard.size();
        send(std::string(1, key));
        host_baud = baud;
        send("U");
        ASSERT_TRUE(expect("Baud Rate was updated successfully!", from));
        ASSERT_TRUE(expect("Enter Next Command", from));
    }
    void select(ImageKind kind, char slot) {
        bool nwp = kind == ImageKind::NetworkProcessor;
        send(nwp ? "B" : "4");
        ASSERT_TRUE(expect(nwp ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)"));
        send(std::string(1, slot));
        ASSERT_TRUE(expect(nwp ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)"));
    }
    // Sends `file` with the firmware's sender; true when the module acknowledged everything.
    bool kermit(const std::vector<uint8_t>& file) {
        kermit_device::Io io;
        io.file = file;
        io.wire = [this](const uint8_t* data, size_t size) { send(std::string(data, data + size)); };
        kermit_t* k = kermit_alloc(&kermit_device::Io::callbacks, &io);
        size_t seen = heard.size();
        bool ok = kermit_start(k, 2);
        while(ok && kermit_is_active(k)) {
            // The next answer ends with a carriage return; give up after the sender's timeout and more.
            uint64_t end = now + 3000 * kMs;
            size_t cr;
            while((cr = heard.find('\r', seen)) == std::string::npos && !events.empty() &&
                  events.begin()->first.first <= end)
                run_until(events.begin()->first.first);
            if(cr == std::string::npos) break;
            std::string chunk = heard.substr(seen, cr + 1 - seen);
            seen = cr + 1;
            ok = kermit_feed_serial_data(k, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
        }
        bool done = ok && !kermit_is_active(k);
        kermit_free(k);
        return done;
    }
};

}  // namespace module_line
