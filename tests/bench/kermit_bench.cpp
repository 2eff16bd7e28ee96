// Sends a 1.5 MiB network-processor image with the firmware's Kermit sender to the module model
// at 921600 baud and compares it twice, best of alternating repetitions:
//
// - line: the transfer's virtual time (every byte both ways at 10 bit times, the module's answers
//   included; the controller's own processing costs no time here) against the raw line time
//   (file bytes x 10 bits / baud);
// - host: the wall time the twin takes for that transfer (the firmware's sender, the module's
//   receiver and the line between them, simulated) against the wall time gkermit takes to send
//   the same file to gkermit over a pseudo-terminal pair on the host, with the module's packet
//   length (900) and no streaming, so both move the same packets one acknowledgement at a time;
//   the terminal has no baud rate, so the host's figure is the protocol's processing cost alone.
//
// Also prints the bytes on the wire per file byte (quoting and framing).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/bench/bench_ratio.h"
#include "tests/unit/kermit/terminal_child.h"
#include "tests/unit/siwx917/module_line.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kImageBytes = 1536 * 1024;
constexpr uint32_t kBaud = 921600;
constexpr uint32_t kSeed = 917;
constexpr int kRepetitions = 5;

// What one device run hands back through its log, after a marker.
struct DeviceFigures {
    bool ok = false;
    double virtual_seconds = 0;
    double wall_seconds = 0;
    size_t sent = 0;   // controller to module
    size_t heard = 0;  // module to controller
};

constexpr char kMarker[] = "kermit-bench:";

DeviceFigures device_transfer() {
    twin::Result result = twin::run([] {
        mavo_init();
        static std::function<void()> body = [] {
            module_line::Bench bench;
            bench.to_menu();
            bench.change_speed('4', kBaud);
            bench.select(siwx917::ImageKind::NetworkProcessor, '0');
            std::vector<uint8_t> image = kermit_device::pattern(kImageBytes, kSeed);
            uint64_t start = bench.now;
            size_t sent_before = bench.sent_bytes;
            size_t heard_before = bench.heard.size();
            bool ok = false;
            double wall = bench::seconds_of([&] { ok = bench.kermit(image); });
            double seconds = double(bench.now - start) / 1e9;
            size_t sent = bench.sent_bytes - sent_before;
            size_t heard = bench.heard.size() - heard_before;
            bench.run_for(10'000 * module_line::kMs);
            bool installed = bench.module.slots().image(siwx917::ImageKind::NetworkProcessor, 0) == image;
            char line[160];
            int n = snprintf(line, sizeof(line), "%s %d %.9f %.9f %zu %zu\n", kMarker, ok && installed ? 1 : 0,
                             seconds, wall, sent, heard);
            twin::capture(line, size_t(n));
        };
        MavoThread* thread = mavo_thread_alloc_ex(
            "Bench", 64 * 1024,
            [](void*) -> int32_t {
                body();
                return 0;
            },
            nullptr);
        mavo_thread_start(thread);
        mavo_run();
    });
    DeviceFigures figures;
    size_t at = result.log.rfind(kMarker);
    int ok = 0;
    if(result.stop == sim::Stop::Idle && at != std::string::npos &&
       sscanf(result.log.c_str() + at + sizeof(kMarker) - 1, "%d %lf %lf %zu %zu", &ok, &figures.virtual_seconds,
              &figures.wall_seconds, &figures.sent, &figures.heard) == 5)
        figures.ok = ok == 1;
    return figures;
}

// Waits for `pid` until `deadline`; kills it after that. True when it exited with status 0.
bool finished_well(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    while(waitpid(pid, &status, WNOHANG) == 0) {
        if(std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        poll(nullptr, 0, 1);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// gkermit sends `file` (in `from`) to gkermit receiving into `into`, over a pseudo-terminal pair
// in raw mode: the sender on the master side, the receiver on the slave side. Returns the wall
// seconds from the first fork until both have exited, or a negative figure when it failed.
double host_transfer(const fs::path& from, const std::string& file, const fs::path& into) {
    fs::remove(into / file);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if(master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    auto start = std::chrono::steady_clock::now();
    pid_t receiver = terminal_child_spawn({"gkermit", "-r", "-i", "-P", "-q", "-S", "-e", "900"}, into, slave, false);
    pid_t sender = terminal_child_spawn({"gkermit", "-s", file.c_str(), "-i", "-P", "-q", "-S"}, from, master, false);
    close(slave);
    close(master);
    auto deadline = start + std::chrono::seconds(60);
    bool sent = finished_well(sender, deadline);
    bool received = finished_well(receiver, deadline);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return sent && received ? seconds : -1;
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
    char name[] = "/tmp/bench_kermit_XXXXXX";
    const fs::path dir = mkdtemp(name);
    const fs::path from = dir / "from", into = dir / "into";
    fs::create_directories(from);
    fs::create_directories(into);
    const std::string file = "image.rps";
    const std::vector<uint8_t> image = kermit_device::pattern(kImageBytes, kSeed);
    std::ofstream(from / file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

    DeviceFigures device;
    bool device_ok = true;
    bool host_ok = true;
    double host_cpu = 1e300;
    bench::Best wall = bench::best_of_alternating(
        kRepetitions,
        [&] {
            DeviceFigures run = device_transfer();
            device_ok = device_ok && run.ok;
            if(run.ok && (device.wall_seconds == 0 || run.wall_seconds < device.wall_seconds)) device = run;
            return run.ok ? run.wall_seconds : 1e300;
        },
        [&] {
            double cpu = bench::cpu_seconds(RUSAGE_CHILDREN);
            double seconds = host_transfer(from, file, into);
            host_cpu = std::min(host_cpu, bench::cpu_seconds(RUSAGE_CHILDREN) - cpu);
            host_ok = host_ok && seconds >= 0 && read_file(into / file) == image;
            return seconds >= 0 ? seconds : 1e300;
        });
    fs::remove_all(dir);

    const double line_seconds = double(kImageBytes) * 10.0 / kBaud;
    printf("kermit transfer of %zu bytes at %u baud, best of %d alternating runs: device %s, gkermit %s\n",
           kImageBytes, kBaud, kRepetitions, device_ok ? "complete, image installed" : "FAILED",
           host_ok ? "complete, file identical" : "FAILED");
    printf("  virtual transfer time      %8.3f s\n", device.virtual_seconds);
    printf("  raw-line time              %8.3f s\n", line_seconds);
    printf("  wire bytes per file byte   %8.4f (controller to module)\n", double(device.sent) / kImageBytes);
    printf("  answer bytes per file byte %8.4f (module to controller)\n", double(device.heard) / kImageBytes);
    printf("  twin wall time             %8.3f s (the transfer alone, simulated)\n", wall.figure);
    printf("  gkermit over a pty         %8.3f s wall, %.3f s CPU of both ends\n", wall.reference, host_cpu);
    bench::print_ratio("Kermit transfer / raw line time, virtual", device.virtual_seconds, "s device", line_seconds,
                       "s line", device.virtual_seconds / line_seconds, "close to 1");
    bench::print_ratio("Kermit on the twin / gkermit over a pty, wall", wall.figure, "s", wall.reference,
                       "s gkermit", wall.figure / wall.reference, "none set");
    return device_ok && host_ok ? 0 : 1;
}
