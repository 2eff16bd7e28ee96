// Prints the CRC-32's throughput (and zlib's for scale), the resource archive's unpack speed
// through the archive library (plain and compressed, onto a storage in memory), and the LZSS
// encoder's ratio on a resource folder. Usage: bench_packages [resource folder]

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "lib/toolbox/crc32_calc.h"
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
    printf("CRC-32 (nibble table): %.1f MB/s\n",
           throughput(buffer.size(), [&] { sink = sink + crc32_calc_buffer(0, buffer.data(), buffer.size()); }));
    printf("CRC-32 (zlib, for scale): %.1f MB/s\n",
           throughput(buffer.size(), [&] { sink = sink + (uint32_t)crc32(0, buffer.data(), (uInt)buffer.size()); }));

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
    return 0;
}
