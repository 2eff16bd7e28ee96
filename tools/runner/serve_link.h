#pragma once

// The pipe between the browser server and its device process. The device sends text lines,
// one of them followed by the pictures' bytes:
//   "T <virtual ns> <paused 0|1> <pace>"   where the run stands
//   "P <virtual ns>" + 72 x 16 RGB + 160 x 80 grey   the displays changed
//   "S <problem>"                          the images were written out (no problem: empty)
//   "V <exit status> <message>"            the run's verdict, its last message
// The server sends command lines: "pace X", "pause", "resume", "step NS", "cut", "card pull",
// "card mute", "module normal|silent|noisy", "snapshot".

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace serve_link {

constexpr int kDeviceToServer = 3;
constexpr int kServerToDevice = 4;
constexpr size_t kFrontBytes = 72 * 16 * 3;
constexpr size_t kBackBytes = 160 * 80;

inline bool write_all(int fd, const char* data, size_t size) {
    while(size > 0) {
        const ssize_t done = write(fd, data, size);
        if(done < 0 && errno == EINTR) continue;
        if(done <= 0) return false;
        data += done;
        size -= size_t(done);
    }
    return true;
}

inline std::string state_line(uint64_t now, bool paused, double pace) {
    char line[96];
    snprintf(line, sizeof(line), "T %llu %d %g\n", (unsigned long long)now, paused ? 1 : 0, pace);
    return line;
}

inline std::string pictures_header(uint64_t now) {
    return "P " + std::to_string(now) + "\n";
}

inline std::string snapshot_line(const std::string& problem) {
    return "S " + problem + "\n";
}

inline std::string verdict_line(int exit_status, const std::string& message) {
    std::string text = message;
    for(char& c : text) {
        if(c == '\n') c = ' ';
    }
    return "V " + std::to_string(exit_status) + " " + text + "\n";
}

}  // namespace serve_link
