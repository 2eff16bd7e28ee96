// Writes the same tree (500 files, 20 MB) onto a FAT32 main volume through the storage API in the
// simulated device, and with `mcopy -s` into an image of the same geometry; prints both wall
// times, their ratio and the device's virtual time.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <algorithm>

#include "tests/bench/bench_ratio.h"
#include "tests/unit/storage/storage_card.h"
#include "tests/unit/storage/storage_device.h"

namespace {

// 20 folders of 25 files give 500 files, and 40000 bytes each make 20,000,000 bytes.
constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 25;
constexpr size_t kFileSize = 40000;
constexpr int kRepetitions = 3;

// CPU time of the finished child processes (the device runs in one, mcopy in another).
double children_cpu_seconds() {
    rusage usage {};
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, and it accumulates
    // over all of them. Callers therefore take the difference between a reading before a run and
    // one after it.
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Uses the steady clock, so a change of the system time during a run doesn't distort the result.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    using storage_card::Fs;
    storage_card::TempDir dir;
    const std::string tree = dir.file("tree");
    // The files' content is made once, before any timing, for both sides.
    static std::vector<std::vector<uint8_t>> contents(kFolders * kFilesPerFolder);
    // Builds the tree twice: as host files, which mcopy reads, and in `contents`, from which the
    // device writes.
    for(int d = 0; d < kFolders; d++) {
        std::filesystem::create_directories(tree + "/d" + std::to_string(d));
        for(int f = 0; f < kFilesPerFolder; f++) {
            // Folder 3, file 7 is stored at index 3 * 25 + 7 = 82 with pattern seed 307. The seeds
            // stay distinct as long as a folder has no more than 100 files.
            contents[d * kFilesPerFolder + f] = storage_card::pattern(kFileSize, d * 100 + f);
            storage_card::write_host_file(tree + "/d" + std::to_string(d) + "/file" + std::to_string(f) + ".bin",
                                          contents[d * kFilesPerFolder + f]);
        }
    }

    // Alternating repetitions; the minimum of each side counts.
    double device_best = 1e9;
    // The starting values lie far above any real run, so the first repetition replaces them.
    double mcopy_best = 1e9;
    double device_cpu_best = 1e9;
    double mcopy_cpu_best = 1e9;
    twin::Result result;
    // Stays at -1, which counts as a failure, until a check has run.
    int fsck_status = -1;
    int status = -1;
    for(int repetition = 0; repetition < kRepetitions; repetition++) {
        const std::string device_image = dir.file("device.img");
        const std::string mcopy_image = dir.file("mcopy.img");
        // Both images are made anew for every repetition, so each side writes to an empty volume
        // and FSOM_CREATE_NEW doesn't meet the files of the previous round.
        std::filesystem::remove(device_image);
        std::filesystem::remove(mcopy_image);
        storage_card::make_card(device_image, {{8, Fs::Fat16}, {64, Fs::Fat32}});
        storage_card::make_card(mcopy_image, {{8, Fs::Fat16}, {64, Fs::Fat32}});

        // Preparing the images and inserting the card come before the clock starts; the wall time
        // then covers the whole device run, not just the writes.
        storage_device::insert_card(device_image);
        double cpu = children_cpu_seconds();
        auto start = std::chrono::steady_clock::now();
        // The lambda captures nothing: it can use `contents` because that is static, and the sizes
        // because they are constants.
        result = storage_device::run([](Storage* storage) {
            storage_common_mkdir(storage, "/ext/tree");
            for(int d = 0; d < kFolders; d++) {
                std::string folder = "/ext/tree/d" + std::to_string(d);
                storage_common_mkdir(storage, folder.c_str());
                for(int f = 0; f < kFilesPerFolder; f++) {
                    const std::vector<uint8_t>& data = contents[d * kFilesPerFolder + f];
                    std::string path = folder + "/file" + std::to_string(f) + ".bin";
                    File* file = storage_file_alloc(storage);
                    storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_NEW);
                    storage_file_write(file, data.data(), data.size());
                    storage_file_free(file);
                }
            }
        });
        double device_wall = seconds_since(start);
        if(device_wall < device_best) device_best = device_wall;
        device_cpu_best = std::min(device_cpu_best, children_cpu_seconds() - cpu);

        // mcopy needs the byte offset at which the second partition, the FAT32 one, starts. It is
        // looked up before the timer is restarted.
        uint64_t offset = storage_card::partition_offset(mcopy_image, 2);
        cpu = children_cpu_seconds();
        start = std::chrono::steady_clock::now();
        // The part after @@ tells mtools where the file system begins inside the image; -s copies
        // the folder with its subfolders, and ::/ is the root of that volume.
        status = storage_card::sh("mcopy -s -i " + storage_card::quote(mcopy_image + "@@" + std::to_string(offset)) +
                                  " " + storage_card::quote(tree) + " ::/");
        double mcopy_wall = seconds_since(start);
        if(mcopy_wall < mcopy_best) mcopy_best = mcopy_wall;
        mcopy_cpu_best = std::min(mcopy_cpu_best, children_cpu_seconds() - cpu);
        // Checks the volume the device wrote, after both timings are done.
        fsck_status = storage_card::fsck(device_image, 2, Fs::Fat32);
        // Stops at the first bad repetition, so `result` and `fsck_status` still describe that one
        // in the report and the exit code.
        if(result.stop != sim::Stop::Idle || fsck_status != 0) break;
    }

    printf("storage_bench: %d files, %zu bytes each, FAT32 64 MiB main volume, best of %d alternating runs\n",
           kFolders * kFilesPerFolder, kFileSize, kRepetitions);
    printf("  device run: %s, fsck.fat %s\n", twin::stop_name(result.stop), fsck_status == 0 ? "clean" : "FAILED");
    printf("  storage API wall time: %.3f s\n", device_best);
    printf("  mcopy -s wall time:    %.3f s (status %d)\n", mcopy_best, status);
    // Above 1 the storage API is the slower side: 0.9 s against 0.6 s prints 1.50.
    printf("  ratio API / mcopy:     %.2f\n", device_best / mcopy_best);
    printf("  CPU time: storage API %.3f s, mcopy -s %.3f s, ratio %.2f\n", device_cpu_best, mcopy_cpu_best,
           device_cpu_best / mcopy_cpu_best);
    // Unlike the best-of figures above, this comes from the last repetition that ran.
    printf("  device virtual time:   %.3f s\n", (double)result.elapsed / (double)sim::kSecond);
    bench::print_ratio("storage API / mcopy -s, wall", device_best, "s", mcopy_best, "s mcopy -s",
                       device_best / mcopy_best, "<= 3");
    bench::print_ratio("storage API / mcopy -s, CPU", device_cpu_best, "s", mcopy_cpu_best, "s mcopy -s",
                       device_cpu_best / mcopy_cpu_best, "<= 3");
    // Success needs the device run to have ended idle and fsck to have returned 0.
    return result.stop == sim::Stop::Idle && fsck_status == 0 ? 0 : 1;
}
