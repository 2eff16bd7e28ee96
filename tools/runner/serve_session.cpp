/*
 * Runs one installation at a time in a child process and keeps what it reports for whoever asks.
 * start() prepares the run's folder and restart() takes it as it stands; both end in launch(),
 * which forks the device and leaves its two outgoing pipes to a detached read_device() thread.
 * That thread feeds take_log() and take_link(), which update the members under mutex_, and every
 * change wakes the callers waiting in snapshot(). Commands go the other way through command_fd_,
 * under the same mutex. running_ stays true until the device's pipes are done and the process is
 * reaped, so no second run can start before that.
 */
#include "tools/runner/serve_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tools/common/sparse_copy.h"
#include "tools/runner/install.h"
#include "tools/runner/serve_link.h"

namespace runner {

namespace {

constexpr size_t kLogLines = 4000;
constexpr uint64_t kSectorSize = 512;
constexpr uint64_t kSmallestCard = 1024 * 1024;
constexpr auto kSnapshotWait = std::chrono::seconds(10);

// What a person is told about a card image before a run starts on it.
std::string card_problem(const std::string& path) {
    if(path.empty()) return "no card image given";
    struct stat info;
    if(stat(path.c_str(), &info) != 0) return "no card image at " + path + ": " + strerror(errno);
    if(!S_ISREG(info.st_mode)) return path + " is not a file";
    std::ifstream file(path, std::ios::binary);
    unsigned char boot[kSectorSize];
    // A file shorter than one sector fails here, before the size and signature tests.
    if(!file.read(reinterpret_cast<char*>(boot), sizeof(boot))) return "cannot read the card image " + path;
    // A card's first sector is a partition table or a volume's boot record; both end in 55 AA.
    if(uint64_t(info.st_size) < kSmallestCard || info.st_size % kSectorSize != 0 || boot[510] != 0x55 ||
       boot[511] != 0xAA) {
        return path + " is not a card image (no boot record, or not whole sectors of 512 bytes)";
    }
    return "";
}

const char* exit_text(int status) {
    switch(status) {
    case InstallExitSuccess: return "installed";
    case InstallExitFailed: return "failed";
    case InstallExitCrash: return "crashed";
    case InstallExitPowerCut: return "power cut";
    case InstallExitUsage: return "could not run";
    default: return "stopped";
    }
}

}  // namespace

ServeSession::~ServeSession() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once a run has ended pid_ is -1, and kill(-1) would signal every process this user may
    // signal, hence the test.
    if(running_ && pid_ > 0) kill(pid_, SIGTERM);
}

std::string ServeSession::start(const std::string& card_path, const std::string& flash_path, const PowerOptions& power,
                                double pace) {
    // Held to the end of launch(), so two calls cannot both find running_ false and start a device
    // each.
    std::unique_lock<std::mutex> lock(mutex_);
    if(running_) return "an installation is running already: cut the power or wait for its end first";
    // Checked before the folder is touched: a refused card leaves the files of the run before as
    // they were.
    if(std::string problem = card_problem(card_path); !problem.empty()) return problem;
    std::error_code error;
    std::filesystem::create_directories(folder_.dir, error);
    // A fresh device: the card as given, the flash as given (or erased), an empty module.
    if(std::string problem; !sparse_copy::file(card_path, folder_.card(), &problem)) return problem;
    // copy_file() refuses a target that exists, so the old flash goes first. With no flash given,
    // the file is simply absent when the device starts.
    std::filesystem::remove(folder_.flash(), error);
    if(!flash_path.empty() && !std::filesystem::copy_file(flash_path, folder_.flash(), error)) {
        return "cannot copy the flash image " + flash_path + ": " + error.message();
    }
    // Only the default folder inside dir is emptied; a module folder named by the caller keeps
    // what it holds.
    if(folder_.module_dir.empty()) std::filesystem::remove_all(folder_.module(), error);
    std::filesystem::create_directories(folder_.module(), error);
    power_ = power;
    pace_ = pace;
    return launch();
}

// Starts on the card, flash and module as they now stand in the folder, with the power options of
// the last start(); only the pace is new.
std::string ServeSession::restart(double pace) {
    std::unique_lock<std::mutex> lock(mutex_);
    if(running_) return "an installation is running already: cut the power or wait for its end first";
    if(!std::filesystem::exists(folder_.card())) return "nothing to restart: start an installation from a card first";
    pace_ = pace;
    return launch();
}

// Under the lock: the device process with its three pipes.
std::string ServeSession::launch() {
    int log_pipe[2], link_pipe[2], command_pipe[2];
    // Close-on-exec is set as the pipe is made, so a program started meanwhile by another thread
    // cannot keep a write end open and hold off the end of file that read_device() waits for.
    if(pipe2(log_pipe, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + strerror(errno);
    if(pipe2(link_pipe, O_CLOEXEC) != 0 || pipe2(command_pipe, O_CLOEXEC) != 0) {
        return std::string("cannot make a pipe: ") + strerror(errno);
    }
    std::vector<std::string> words = {self_,     "serve-device",   "--card",          folder_.card(),
                                      "--flash", folder_.flash(), "--module",        folder_.module()};
    if(!power_.source.empty()) words.insert(words.end(), {"--source", power_.source});
    if(!power_.battery.empty()) words.insert(words.end(), {"--battery", power_.battery});
    // Pointers into words, which must not change from here on. Built before the fork, since
    // allocating in the child could hang on a lock that another thread held.
    std::vector<char*> argv;
    for(std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if(pid < 0) return std::string("cannot start the device: ") + strerror(errno);
    if(pid == 0) {
        // Only what is safe between fork and exec in a threaded process.
        dup2(log_pipe[1], STDOUT_FILENO);
        dup2(log_pipe[1], STDERR_FILENO);
        dup2(link_pipe[1], serve_link::kDeviceToServer);
        dup2(command_pipe[0], serve_link::kServerToDevice);
        execv(argv[0], argv.data());
        // Reached only when exec fails. The pipes then close, and read_device() reports a process
        // that ended without a verdict.
        _exit(127);
    }
    // The device must hold the only write ends, or read_device() would never see end of file.
    // Likewise, with the command pipe's read end closed here, writing to a dead device fails.
    close(log_pipe[1]);
    close(link_pipe[1]);
    close(command_pipe[0]);
    run_++;
    running_ = true;
    pid_ = pid;
    command_fd_ = command_pipe[1];
    // Without this, a command written to a device that has gone would kill the server; now
    // write_all() returns false.
    signal(SIGPIPE, SIG_IGN);
    // What the last run reported is cleared, and log lines count from 0 again. The pictures and
    // their number stay, so the last ones remain available until the device sends new ones.
    paused_ = false;
    virtual_ns_ = 0;
    percent_ = -1;
    stage_.clear();
    failed_ = false;
    verdict_.clear();
    log_.clear();
    log_first_ = 0;
    log_partial_.clear();
    const std::string pace = "pace " + std::to_string(pace_) + "\n";
    serve_link::write_all(command_fd_, pace.data(), pace.size());
    note_change();
    std::thread(&ServeSession::read_device, this, run_, log_pipe[0], link_pipe[0], pid).detach();
    return "";
}

void ServeSession::read_device(uint64_t run, int log_fd, int link_fd, pid_t pid) {
    std::string link;
    // poll() skips negative descriptors, so either pipe can end first while the other is still
    // read.
    pollfd fds[2] = {{log_fd, POLLIN, 0}, {link_fd, POLLIN, 0}};
    while(fds[0].fd >= 0 || fds[1].fd >= 0) {
        if(poll(fds, 2, -1) < 0) {
            if(errno == EINTR) continue;
            break;
        }
        for(pollfd& entry : fds) {
            if(entry.fd < 0 || !(entry.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            const ssize_t got = read(entry.fd, buffer, sizeof(buffer));
            if(got <= 0) {
                close(entry.fd);
                entry.fd = -1;
                continue;
            }
            // Taken for each chunk and not while polling or reading, so a quiet device does not
            // block the handlers.
            std::lock_guard<std::mutex> lock(mutex_);
            if(&entry == &fds[0]) {
                take_log(std::string(buffer, size_t(got)));
            } else {
                // A message may arrive in pieces; the unfinished rest stays in link until the next
                // read.
                link.append(buffer, size_t(got));
                take_link(link);
            }
            note_change();
        }
    }
    int status = 0;
    // Waits without the lock, as the process may outlive its pipes.
    waitpid(pid, &status, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    if(run != run_) return;
    // Ends a last line that came without a newline, so that it too is parsed and logged.
    if(!log_partial_.empty()) take_log("\n");
    if(verdict_.empty()) {
        verdict_ = WIFSIGNALED(status) ? std::string("the device process died: ") + strsignal(WTERMSIG(status))
                                       : "the device process ended without a verdict";
    }
    close(command_fd_);
    command_fd_ = -1;
    running_ = false;
    pid_ = -1;
    paused_ = false;
    // Frees write_images() from waiting out its time limit for an answer that can no longer come.
    snapshot_done_.notify_all();
    note_change();
}

// Under the lock.
void ServeSession::note_change() {
    changes_++;
    changed_.notify_all();
}

void ServeSession::take_log(const std::string& text) {
    for(char c : text) {
        if(c == '\r') continue;
        if(c != '\n') {
            log_partial_ += c;
            continue;
        }
        // Progress reports: "[install    1.234567 s]  37% Stage text".
        unsigned percent;
        int text_at = 0;
        // Only the percentage counts as a conversion; text_at stays 0 unless the match goes past
        // the percent sign. In the example above percent is 37 and text_at 29, where "Stage text"
        // begins.
        if(sscanf(log_partial_.c_str(), "[install %*f s] %u%% %n", &percent, &text_at) == 1 && text_at > 0) {
            percent_ = int(percent);
            stage_ = log_partial_.substr(size_t(text_at));
            failed_ = stage_.rfind("FAILED: ", 0) == 0;
        }
        log_.push_back(std::move(log_partial_));
        log_partial_.clear();
        if(log_.size() > kLogLines) {
            log_.pop_front();
            log_first_++;
        }
    }
}

// Under the lock: the whole messages in `buffer`.
void ServeSession::take_link(std::string& buffer) {
    for(;;) {
        const size_t end = buffer.find('\n');
        if(end == std::string::npos) return;
        const std::string line = buffer.substr(0, end);
        const char kind = line.empty() ? ' ' : line[0];
        if(kind == 'P') {
            // Picture bytes may contain newlines, so they are cut off by length: 3456 + 12800 =
            // 16256 bytes after the header. For "P 5" the newline is at 3 and need is 16260. Until
            // all are there the header stays in the buffer and is read again next time.
            const size_t need = end + 1 + serve_link::kFrontBytes + serve_link::kBackBytes;
            if(buffer.size() < need) return;
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer.data()) + end + 1;
            front_.assign(bytes, bytes + serve_link::kFrontBytes);
            back_.assign(bytes + serve_link::kFrontBytes, bytes + serve_link::kFrontBytes + serve_link::kBackBytes);
            pictures_seq_++;
            buffer.erase(0, need);
            continue;
        }
        buffer.erase(0, end + 1);
        if(kind == 'T') {
            unsigned long long now = 0;
            int paused = 0;
            double pace = 0;
            if(sscanf(line.c_str(), "T %llu %d %lf", &now, &paused, &pace) == 3) {
                virtual_ns_ = now;
                paused_ = paused != 0;
                pace_ = pace;
            }
        } else if(kind == 'S') {
            snapshot_problem_ = line.size() > 2 ? line.substr(2) : "";
            snapshots_++;
            snapshot_done_.notify_all();
        } else if(kind == 'V') {
            int status = 0, text_at = 0;
            // For "V 7 Message" text_at is 4, so the verdict is the word for status 7, a colon and
            // "Message".
            if(sscanf(line.c_str(), "V %d %n", &status, &text_at) == 1) {
                verdict_ = std::string(exit_text(status)) + ": " + line.substr(size_t(text_at));
            }
        }
    }
}

// The lock keeps two callers' lines from mixing and command_fd_ from being closed in between. An
// empty result means the line was written, not that the device has acted on it.
std::string ServeSession::command(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(!running_) return "no installation is running";
    const std::string text = line + "\n";
    if(!serve_link::write_all(command_fd_, text.data(), text.size())) return "the device does not listen any more";
    return "";
}

std::string ServeSession::write_images() {
    std::unique_lock<std::mutex> lock(mutex_);
    if(!running_) return "";  // the device process wrote them at its end
    const uint64_t before = snapshots_;
    const uint64_t run = run_;
    const std::string text = "snapshot\n";
    if(!serve_link::write_all(command_fd_, text.data(), text.size())) return "the device does not listen any more";
    // The wait releases the mutex, which the reader needs to take in the answer. It also ends when
    // the run does.
    if(!snapshot_done_.wait_for(lock, kSnapshotWait, [&] { return snapshots_ != before || run_ != run || !running_; })) {
        return "the device did not write its images in time";
    }
    return snapshots_ != before ? snapshot_problem_ : "";
}

ServeSnapshot ServeSession::snapshot(uint64_t log_from, uint64_t pictures_seq, const uint64_t* since,
                                     std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Without since, or when it differs from the current count, the answer comes at once. After a
    // wait that runs out, the same state is returned again.
    if(since && *since == changes_) changed_.wait_for(lock, wait, [&] { return changes_ != *since; });
    ServeSnapshot view;
    view.changes = changes_;
    view.run = run_;
    view.running = running_;
    view.paused = paused_;
    view.pace = pace_;
    view.virtual_ns = virtual_ns_;
    view.percent = percent_;
    view.stage = stage_;
    view.failed = failed_;
    view.verdict = verdict_;
    view.pictures_seq = pictures_seq_;
    if(pictures_seq != pictures_seq_) {
        view.front = front_;
        view.back = back_;
    }
    const uint64_t end = log_first_ + log_.size();
    // Lines already dropped are skipped: with log_first_ 100 and 4000 lines held, a caller at 50
    // gets 100 to 4099 and log_next 4100. A position at or past the end gets none.
    for(uint64_t n = std::max(log_from, log_first_); n < end; n++) view.log.push_back(log_[size_t(n - log_first_)]);
    view.log_next = end;
    return view;
}

uint64_t ServeSession::run() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return run_;
}

bool ServeSession::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

// Both are copied under one lock, so front and back come from the same message.
bool ServeSession::pictures(std::vector<uint8_t>* front, std::vector<uint8_t>* back) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if(front_.empty()) return false;
    *front = front_;
    *back = back_;
    return true;
}

}  // namespace runner
