#pragma once

// What `runner serve` knows of the installation it runs: the device process (serve_device.cpp)
// with its pipes, what it reported (log lines, progress, pictures, virtual time, verdict), and
// the images in the run's folder. Thread-safe: the HTTP handlers and the pipe reader share it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tools/runner/power_attachment.h"

namespace runner {

struct ServeFolder {
    std::string dir;         // the run's output folder
    std::string module_dir;  // where the module's images go; empty: a folder in `dir`, emptied at a start
    std::string card() const { return dir + "/card.img"; }
    std::string flash() const { return dir + "/flash.bin"; }
    std::string module() const { return module_dir.empty() ? dir + "/module" : module_dir; }
    std::string pictures() const { return dir + "/pictures"; }
};

struct ServeSnapshot {
    uint64_t run = 0;
    bool running = false;
    bool paused = false;
    double pace = 0;
    uint64_t virtual_ns = 0;
    int percent = -1;
    std::string stage;
    bool failed = false;
    std::string verdict;  // after the run
    uint64_t pictures_seq = 0;
    std::vector<uint8_t> front, back;  // only when newer than the page's
    uint64_t log_next = 0;
    std::vector<std::string> log;  // the lines from the page's position
    uint64_t changes = 0;          // counts what the device reported, runs started and ended
};

class ServeSession {
public:
    ServeSession(ServeFolder folder, std::string self_path) : folder_(std::move(folder)), self_(std::move(self_path)) {}
    ~ServeSession();

    // Each returns "" or what was wrong, as a person reads it.
    std::string start(const std::string& card_path, const std::string& flash_path, const PowerOptions& power,
                      double pace);
    std::string restart(double pace);
    std::string command(const std::string& line);
    // Writes the flash and module images out as they stand now (the card is written in place).
    std::string write_images();

    // What a page at `log_from` and `pictures_seq` has not seen yet. A page that has seen change
    // `since` waits for the next one, up to `wait`: it sees a step or a new picture at once
    // without asking many times a second.
    ServeSnapshot snapshot(uint64_t log_from, uint64_t pictures_seq, const uint64_t* since,
                           std::chrono::milliseconds wait);
    uint64_t run() const;
    bool running() const;
    const ServeFolder& folder() const { return folder_; }
    // The latest pictures: false before the first.
    bool pictures(std::vector<uint8_t>* front, std::vector<uint8_t>* back) const;

private:
    std::string launch();
    void read_device(uint64_t run, int log_fd, int link_fd, pid_t pid);
    void take_log(const std::string& text);
    void take_link(std::string& buffer);
    void note_change();

    const ServeFolder folder_;
    const std::string self_;
    mutable std::mutex mutex_;
    std::condition_variable snapshot_done_;
    std::condition_variable changed_;
    uint64_t changes_ = 0;
    PowerOptions power_;
    uint64_t run_ = 0;
    bool running_ = false;
    pid_t pid_ = -1;
    int command_fd_ = -1;
    bool paused_ = false;
    double pace_ = 0;
    uint64_t virtual_ns_ = 0;
    int percent_ = -1;
    std::string stage_;
    bool failed_ = false;
    std::string verdict_;
    uint64_t pictures_seq_ = 0;
    std::vector<uint8_t> front_, back_;
    std::deque<std::string> log_;
    uint64_t log_first_ = 0;  // the sequence number of log_.front()
    std::string log_partial_;
    uint64_t snapshots_ = 0;
    std::string snapshot_problem_;
};

}  // namespace runner
