// The sample installation on the simulated device, measured: wall time, virtual time per stage
// and in total against the least the models' own rates and waits allow (card bus, flash, the
// module's line and its install waits), card bytes read per package byte, and the firmware
// heap's peak.
//
//   bench_install   (run from anywhere; uses the build's runner, card and package tools)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/bench/bench_ratio.h"

namespace fs = std::filesystem;

namespace {

// The flash model's datasheet-like times (platform/stm32u5/flash_model.h).
constexpr double kPageEraseNs = 1500000;
constexpr double kBurstNs = 1000000;
constexpr double kQuadWordNs = 118000;

std::string quote(const std::string& text) {
    return "'" + text + "'";
}

int sh(const std::string& command, std::string& out) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr int kRepetitions = 3;

double children_cpu_seconds() {
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Report {
    double seconds;
    std::string text;
};

}  // namespace

int main() {
    char name[] = "/tmp/bench_install_XXXXXX";
    const std::string dir = mkdtemp(name);
    std::string out;
    if(sh("bash " + quote(std::string(SOURCE_DIR) + "/tools/sample/make_sample.sh") + " " + quote(BUILD_DIR) + " " +
              quote(dir),
          out) != 0) {
        fprintf(stderr, "bench_install: making the sample failed:\n%s", out.c_str());
        return 1;
    }

    // Repetitions on fresh copies of the same card and an erased flash; the fastest counts.
    const std::string runner = std::string(BUILD_DIR) + "/tools/runner/runner";
    double wall = 1e9;
    double cpu = 1e9;
    for(int repetition = 0; repetition < kRepetitions; repetition++) {
        fs::copy_file(dir + "/card.img", dir + "/run.img", fs::copy_options::overwrite_existing);
        fs::remove(dir + "/flash.bin");
        out.clear();
        double cpu_before = children_cpu_seconds();
        auto start = std::chrono::steady_clock::now();
        int status = sh(quote(runner) + " install --stats --card " + quote(dir + "/run.img") + " --flash " +
                            quote(dir + "/flash.bin"),
                        out);
        wall = std::min(wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu = std::min(cpu, children_cpu_seconds() - cpu_before);
        if(status != 0) {
            fprintf(stderr, "bench_install: the installation failed (%d):\n%s", status, out.c_str());
            return 1;
        }
    }

    std::map<std::string, double> stats;
    std::vector<Report> stages;  // the first report of each stage, in order
    std::istringstream lines(out);
    for(std::string line; std::getline(lines, line);) {
        char key[64];
        double value;
        double seconds;
        int percent;
        int consumed = 0;
        if(sscanf(line.c_str(), "stats: %63s %lf", key, &value) == 2) {
            stats[key] = value;
        } else if(sscanf(line.c_str(), "[install %lf s] %d%%%n", &seconds, &percent, &consumed) == 2) {
            std::string text = line.substr(line.find_first_not_of(' ', size_t(consumed)));
            if(stages.empty() || stages.back().text != text) stages.push_back({seconds, text});
        }
    }
    // Stages report again when an element or phase restarts; keep the first entry of each.
    std::vector<Report> firsts;
    for(const Report& report : stages) {
        bool seen = false;
        for(const Report& first : firsts) seen = seen || first.text == report.text;
        if(!seen) firsts.push_back(report);
    }

    const double total_s = stats["virtual_ns"] / 1e9;
    printf("sample installation (tools/sample): %s\n", dir.c_str());
    printf("wall time of the whole run:        %8.2f s (CPU %.2f s; best of %d)\n", wall, cpu, kRepetitions);
    printf("virtual device time, total:        %8.3f s\n", total_s);
    printf("device time / wall time:           %8.2f (by CPU time %.2f)\n", total_s / wall, total_s / cpu);
    // The module's stages ("Writing 917 ...", "Installing 917 ..."): the firmware's UART driver
    // and Kermit sender through the line model, with the module's waits.
    double module_stages_s = 0;
    for(size_t i = 0; i < firsts.size(); i++) {
        double end = i + 1 < firsts.size() ? firsts[i + 1].seconds : total_s;
        printf("  %-28s %8.3f s\n", firsts[i].text.c_str(), end - firsts[i].seconds);
        if(firsts[i].text.find(" 917 ") != std::string::npos) module_stages_s += end - firsts[i].seconds;
    }

    const double card_ns = stats["card_read_bus_ns"] + stats["card_write_bus_ns"];
    const double flash_ns = stats["flash_page_erases"] * kPageEraseNs + stats["flash_bursts"] * kBurstNs +
                            stats["flash_quad_words"] * kQuadWordNs;
    // The module's bytes both ways at their rates and its own fixed waits (start-up, pauses around
    // prompts and answers, installing each image): the installer sits through them one by one.
    const double module_line_ns = stats["module_line_ns"];
    const double module_waits_ns = stats["module_waits_ns"];
    const double bound_s = (card_ns + flash_ns + module_line_ns + module_waits_ns) / 1e9;
    printf("lower bound from the models' rates: %7.3f s\n"
           "  card bus %.3f s for %.0f bytes read and %.0f written\n"
           "  flash %.0f page erases, %.0f bursts, %.0f quad-words = %.3f s\n"
           "  module line %.3f s for %.0f bytes to it and %.0f from it; its own waits %.3f s\n",
           bound_s, card_ns / 1e9, stats["card_bytes_read"], stats["card_bytes_written"], stats["flash_page_erases"],
           stats["flash_bursts"], stats["flash_quad_words"], flash_ns / 1e9, module_line_ns / 1e9,
           stats["module_bytes_received"], stats["module_bytes_sent"], module_waits_ns / 1e9);
    printf("virtual time / lower bound:         %8.2f\n", total_s / bound_s);
    bench::print_ratio("sample install: device time / wall time", total_s, "s device", wall, "s wall", total_s / wall,
                       ">= 30");
    bench::print_ratio("sample install: device time / CPU time", total_s, "s device", cpu, "s CPU", total_s / cpu,
                       ">= 30");
    bench::print_ratio("sample install: device time / lower bound", total_s, "s device", bound_s, "s card, flash, module",
                       total_s / bound_s, "close to 1");
    const double module_bound_s = (module_line_ns + module_waits_ns) / 1e9;
    if(module_stages_s > 0)
        bench::print_ratio("install: module stages / module line and waits", module_stages_s, "s device",
                           module_bound_s, "s line and waits", module_stages_s / module_bound_s, "close to 1");

    uint64_t package = 0;
    std::map<std::string, uint64_t> sizes;
    for(const auto& entry : fs::directory_iterator(dir + "/package")) {
        sizes[entry.path().filename().string()] = entry.file_size();
        package += entry.file_size();
    }
    const uint64_t old_manifest = fs::file_size(dir + "/old_package/extracted/Manifest");
    // By design: the DfuSe file three times (CRC, write, compare), everything else once, and the
    // old Manifest three times (count, files, folders backwards).
    const uint64_t by_design = 3 * sizes["firmware.dfu"] + sizes["stage.bin"] + sizes["update.json"] +
                               sizes["resources.tar"] + 3 * old_manifest;
    printf("package: %llu bytes; card bytes read: %.0f = %.2f per package byte\n", (unsigned long long)package,
           stats["card_bytes_read"], stats["card_bytes_read"] / double(package));
    printf("  by design %llu (DfuSe x3, old Manifest x3, the rest once); beyond that %.0f bytes of\n"
           "  directories, allocation tables and re-read sectors\n",
           (unsigned long long)by_design, stats["card_bytes_read"] - double(by_design));
    printf("firmware heap peak: %.0f of %.0f bytes (%.1f %%)\n", stats["heap_peak"], stats["heap_total"],
           100.0 * stats["heap_peak"] / stats["heap_total"]);

    fs::remove_all(dir);
    return 0;
}
