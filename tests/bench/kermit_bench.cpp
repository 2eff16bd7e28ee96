// Sends a 1.5 MiB network-processor image with the firmware's Kermit sender to the module model
// at 921600 baud and prints: the transfer's virtual time on the line (every byte both ways at
// 10 bit times, the module's answers included; the controller's own processing costs no time
// here), the raw-line lower bound (file bytes x 10 bits / baud), their ratio, the bytes on the
// wire per file byte (quoting and framing) and the wall time of the whole run.

#include <chrono>
#include <cstdio>

#include "tests/unit/siwx917/module_line.h"

int main() {
    constexpr size_t kImageBytes = 1536 * 1024;
    constexpr uint32_t kBaud = 921600;
    auto wall_start = std::chrono::steady_clock::now();
    auto result = twin::run([] {
        mavo_init();
        static std::function<void()> body = [] {
            module_line::Bench bench;
            bench.to_menu();
            bench.change_speed('4', kBaud);
            bench.select(siwx917::ImageKind::NetworkProcessor, '0');
            std::vector<uint8_t> image = kermit_device::pattern(kImageBytes, 917);
            uint64_t start = bench.now;
            size_t sent_before = bench.sent_bytes;
            size_t heard_before = bench.heard.size();
            bool ok = bench.kermit(image);
            double seconds = double(bench.now - start) / 1e9;
            double bound = double(kImageBytes) * 10.0 / kBaud;
            bench.run_for(10'000 * module_line::kMs);
            bool installed = bench.module.slots().image(siwx917::ImageKind::NetworkProcessor, 0) == image;
            std::printf("kermit transfer of %zu bytes at %u baud: %s\n", kImageBytes, kBaud,
                        ok && installed ? "complete, image installed" : "FAILED");
            std::printf("  virtual transfer time      %8.3f s\n", seconds);
            std::printf("  raw-line lower bound       %8.3f s\n", bound);
            std::printf("  ratio                      %8.3f\n", seconds / bound);
            std::printf("  wire bytes per file byte   %8.4f (controller to module)\n",
                        double(bench.sent_bytes - sent_before) / kImageBytes);
            std::printf("  answer bytes per file byte %8.4f (module to controller)\n",
                        double(bench.heard.size() - heard_before) / kImageBytes);
            std::fflush(stdout);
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
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::printf("  wall time                  %8.3f s (device boot included)\n", wall);
    return result.stop == sim::Stop::Idle ? 0 : 1;
}
