// Prints the CRC-32's throughput against zlib's crc32 on the same buffer (for scale: zlib's is
// table-driven with several bytes a step, ours a nibble table), the resource archive's unpack speed
// through the archive library (plain and compressed, onto a storage in memory), and the LZSS
// encoder's ratio on a resource folder. Usage: bench_packages [resource folder]

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "lib/toolbox/crc32_calc.h"
#include "tests/bench/bench_ratio.h"
#include "lib/toolbox/tar/tar_archive.h"
#include "tests/unit/update_lib/memory_storage.h"
#include "tests/unit/update_lib/test_files.h"
#include "tools/common/hsds_container.h"
#include "tools/common/resource_pack.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `work` (which handles `bytes` bytes) until half a second has passed; returns MB/s.
template <typename Work>
double throughput(size_t bytes, Work work) {
    size_t rounds = 0;
    auto start = Clock::now();
    std::chrono::duration<double> elapsed{};
    do {
        work();
        rounds++;
        elapsed = Clock::now() - start;
    } while(elapsed.count() < 0.5);
    return (double)bytes * (double)rounds / elapsed.count() / 1e6;
}

bool unpack(const std::vector<uint8_t>& archive, TarOpenMode mode) {
    memory_storage::reset().files["/ext/res.tar"] = archive;
    TarArchive* tar = tar_archive_alloc(reinterpret_cast<Storage*>(1));
    bool ok = tar_archive_open(tar, "/ext/res.tar", mode) && tar_archive_unpack_to(tar, "/ext", nullptr);
    tar_archive_free(tar);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint8_t> buffer(8 << 20);
    std::mt19937 random(7);
    for(auto& byte : buffer) byte = (uint8_t)random();
    volatile uint32_t sink = 0;
    uint32_t ours = 0;
    uint32_t zlib = 0;
    bench::Best crc = bench::best_of_alternating(
        9, [&] { return bench::seconds_of([&] { ours = crc32_calc_buffer(0, buffer.data(), buffer.size()); }); },
        [&] { return bench::seconds_of([&] { zlib = (uint32_t)crc32(0, buffer.data(), (uInt)buffer.size()); }); });
    sink = sink + ours + zlib;
    const double crc_mb_s = (double)buffer.size() / crc.figure / 1e6;
    const double zlib_mb_s = (double)buffer.size() / crc.reference / 1e6;
    printf("CRC-32 of %zu bytes (nibble table): %.1f MB/s; zlib crc32: %.1f MB/s; %s (best of 9 alternating)\n",
           buffer.size(), crc_mb_s, zlib_mb_s, ours == zlib ? "same value" : "DIFFERENT VALUES");
    bench::print_ratio("CRC-32 / zlib crc32, throughput", crc_mb_s, "MB/s", zlib_mb_s, "MB/s zlib", crc_mb_s / zlib_mb_s,
                       "scale");

    fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(BENCH_SAMPLE_DIR);
    fs::path work = test_files::temp_folder("bench");
    std::string error;
    ResourcePackOptions options;
    if(!resource_pack_folder(folder, work / "res.tar", options, error)) {
        fprintf(stderr, "cannot pack %s: %s\n", folder.c_str(), error.c_str());
        return 1;
    }
    auto archive = test_files::read_host(work / "res.tar");
    auto compressed = hsds_compress(archive, options.window_sz2, options.lookahead_sz2);
    printf("resource folder %s: tar %zu bytes, LZSS (window 2^%u, lookahead 2^%u) %zu bytes, ratio %.3f\n",
           folder.c_str(), archive.size(), options.window_sz2, options.lookahead_sz2, compressed.size(),
           (double)compressed.size() / (double)archive.size());
    printf("unpack, plain tar: %.1f MB/s of archive\n",
           throughput(archive.size(), [&] { sink = sink + unpack(archive, TarOpenModeRead); }));
    printf("unpack, compressed stream: %.1f MB/s of tar\n",
           throughput(archive.size(), [&] { sink = sink + unpack(compressed, TarOpenModeReadHeatshrink); }));
    fs::remove_all(work);
    return ours == zlib ? 0 : 1;
}
