/*
 * Runs firmware start-up code in a forked child and carries the outcome back to the calling test
 * through a pipe. run() forks; child() powers on the memory, runs the simulation, calls the
 * registered checks and serialises stop reason, time, log, crash message and GoogleTest failures
 * into one byte string. The parent reads to the end of the pipe, reaps the child, then decodes the
 * fields with Reader in the order they were written, so both sides must change together.
 */
#include "platform/sim/twin.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/sim/memory.h"

// The crash routine's message, once the device halted on a report.
extern "C" __attribute__((weak)) const char* mavo_crash_get_message(void);

namespace twin {

namespace {

// What the device adds here and to stop_checks stays in the child's copy of memory, so the next
// run starts without it.
std::string captured;
std::vector<std::function<void(sim::Stop)>> stop_checks;

void write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while(done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if(n <= 0) _exit(3);
        done += size_t(n);
    }
}

void put_u64(std::string& out, uint64_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

void put_text(std::string& out, const std::string& text) {
    put_u64(out, text.size());
    out += text;
}

struct Reader {
    const std::string& in;
    size_t at = 0;
    // Once false it stays false, so the caller can decode several fields and test it once at the
    // end.
    bool ok = true;

    uint64_t u64() {
        uint64_t value = 0;
        if(at + sizeof(value) > in.size()) {
            ok = false;
            return 0;
        }
        memcpy(&value, in.data() + at, sizeof(value));
        at += sizeof(value);
        return value;
    }

    std::string text() {
        uint64_t size = u64();
        if(!ok || at + size > in.size()) {
            ok = false;
            return {};
        }
        std::string value = in.substr(at, size);
        at += size;
        return value;
    }
};

void device_entry(void* argument) {
    (*static_cast<const std::function<void()>*>(argument))();
}

[[noreturn]] void child(int fd, const std::function<void()>& device_main, const Options& options) {
    testing::TestPartResultArray failures;
    std::string out;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
        sim::memory_power_on();
        sim::RunLimits limits;
        limits.deadline = options.deadline;
        sim::Stop stop = sim::run(device_entry, const_cast<std::function<void()>*>(&device_main), limits);
        // Checks run before the log and the failures are collected, so what they capture or raise
        // is still included.
        for(const auto& check : stop_checks) check(stop);
        put_u64(out, uint64_t(stop));
        put_u64(out, sim::now());
        put_text(out, captured);
        const char* message = nullptr;
        // The symbol is weak: its address is null when no crash routine is linked, so it is tested
        // before the call.
        if(stop == sim::Stop::Halted && mavo_crash_get_message) message = mavo_crash_get_message();
        put_text(out, message ? message : "");
    }
    put_u64(out, uint64_t(failures.size()));
    for(int i = 0; i < failures.size(); i++) {
        const testing::TestPartResult& failure = failures.GetTestPartResult(i);
        put_u64(out, uint64_t(failure.type()));
        put_text(out, failure.file_name() ? failure.file_name() : "");
        // Widening through int64_t keeps the sign, so GoogleTest's -1 for an unknown line comes
        // back as -1.
        put_u64(out, uint64_t(int64_t(failure.line_number())));
        put_text(out, failure.message());
    }
    write_all(fd, out);
    close(fd);
    // _exit skips the atexit handlers and the stdio flush inherited from the test process.
    _exit(0);
}

}  // namespace

void at_stop(std::function<void(sim::Stop)> check) {
    stop_checks.push_back(std::move(check));
}

void capture(const void* data, size_t size) {
    captured.append(static_cast<const char*>(data), size);
}

void capture_handler(const uint8_t* data, size_t size, void*) {
    capture(data, size);
}

const char* stop_name(sim::Stop stop) {
    static const char* const names[] = {"none", "halted", "reset", "idle", "deadline", "returned"};
    return names[size_t(stop)];
}

Result run(const std::function<void()>& device_main, const Options& options) {
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    fflush(stderr);
    int fds[2];
    if(pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    pid_t pid = fork();
    if(pid == 0) {
        close(fds[0]);
        child(fds[1], device_main, options);
    }
    // With its own write end open, the parent would never see the end of the pipe.
    close(fds[1]);
    std::string in;
    char chunk[65536];
    for(;;) {
        ssize_t n = read(fds[0], chunk, sizeof(chunk));
        if(n <= 0) break;
        in.append(chunk, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    // Reaping comes after the pipe is drained: a child whose report is larger than the pipe holds
    // would block in write and never exit.
    waitpid(pid, &status, 0);

    Result result;
    if(WIFSIGNALED(status)) {
        result.host_signal = WTERMSIG(status);
        ADD_FAILURE() << "the twin's process died of signal " << result.host_signal;
        return result;
    }
    Reader reader{in};
    result.stop = sim::Stop(reader.u64());
    result.elapsed = reader.u64();
    result.log = reader.text();
    result.crash_message = reader.text();
    uint64_t failures = reader.u64();
    for(uint64_t i = 0; reader.ok && i < failures; i++) {
        auto type = testing::TestPartResult::Type(reader.u64());
        std::string file = reader.text();
        int line = int(int64_t(reader.u64()));
        std::string message = reader.text();
        GTEST_MESSAGE_AT_(file.empty() ? nullptr : file.c_str(), line, message.c_str(), type);
    }
    if(!reader.ok) ADD_FAILURE() << "the twin's process ended without a complete report";
    return result;
}

}  // namespace twin
