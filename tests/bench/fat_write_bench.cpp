// Writes the same tree (500 files, 20 MB in 25 folders) onto a FAT32 volume through the FAT
// module on the host and with `mcopy -s` into an image of the same geometry; prints the best
// wall and CPU times of alternating repetitions and their ratios, and checks both images with
// fsck.fat.
//
//   bench_fat_write [files] [total-MiB]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fat/fat.h"
#include "tests/bench/bench_ratio.h"
#include "tools/card/host_disk.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRepetitions = 5;

int run(const std::string& cmd) {
  int st = system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Copies a host tree through the module, reading the host files as mcopy does.
bool put_tree(const fs::path& host, const std::string& card, std::vector<unsigned char>& buf) {
  for (const auto& e : fs::directory_iterator(host)) {
    std::string dst = card + "/" + e.path().filename().string();
    if (e.is_directory()) {
      if (f_mkdir(dst.c_str()) != FR_OK) return false;
      if (!put_tree(e.path(), dst, buf)) return false;
      continue;
    }
    FILE* in = fopen(e.path().c_str(), "rb");
    if (!in) return false;
    FIL f;
    if (f_open(&f, dst.c_str(), FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return false;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), in)) > 0) {
      UINT bw;
      if (f_write(&f, buf.data(), (UINT)n, &bw) != FR_OK || bw != n) return false;
    }
    fclose(in);
    if (f_close(&f) != FR_OK) return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? atoi(argv[1]) : 500;
  int mib = argc > 2 ? atoi(argv[2]) : 20;
  char tmpl[] = "/tmp/fat_bench.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string src = dir + "/src", img_mod = dir + "/module.img", img_mc = dir + "/mcopy.img";

  // The tree: folders of 20 files, sizes from a few bytes to a few hundred KiB.
  uint64_t total_target = (uint64_t)mib << 20, total = 0;
  std::vector<uint64_t> sizes(files);
  uint32_t x = 2463534242u;
  uint64_t sum = 0;
  for (auto& s : sizes) {
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    s = 1 + x % 1000;
    sum += s;
  }
  std::vector<unsigned char> data(1 << 20);
  for (auto& c : data) { x ^= x << 13; x ^= x >> 17; x ^= x << 5; c = (unsigned char)x; }
  for (int i = 0; i < files; i++) {
    uint64_t sz = sizes[i] * total_target / sum;
    std::string folder = src + "/folder " + std::to_string(i / 20);
    fs::create_directories(folder);
    std::ofstream out(folder + "/resource file number " + std::to_string(i) + ".bin", std::ios::binary);
    for (uint64_t done = 0; done < sz;) {
      uint64_t n = std::min<uint64_t>(sz - done, data.size() - (i % 1000));
      out.write((const char*)data.data() + (i % 1000), (std::streamsize)n);
      done += n;
    }
    total += sz;
  }

  // Every repetition writes into a freshly formatted FAT32 volume of the same geometry.
  auto fresh = [&](const std::string& image) {
    fs::remove(image);
    if (run("mkfs.fat -F 32 -C " + image + " 262144 >/dev/null") != 0) {
      fprintf(stderr, "mkfs.fat failed for %s\n", image.c_str());
      fs::remove_all(dir);
      exit(1);
    }
    run("sync");  // the last repetition's dirty pages leave before the clock starts
  };

  std::vector<unsigned char> buf(256 * 1024);
  host_disk::Stats st{};
  bool module_ok = true;
  int mcopy_status = 0;
  double mod_cpu = 1e300, mc_cpu = 1e300;
  // The module runs in this process, mcopy in a child: each side's CPU time from its own account.
  bench::Best wall = bench::best_of_alternating(
      kRepetitions,
      [&] {
        fresh(img_mod);
        double cpu = bench::cpu_seconds(RUSAGE_SELF);
        double seconds = bench::seconds_of([&] {
          VolToPart[0] = {0, 0};
          static FATFS vol;
          module_ok = module_ok && host_disk::attach(0, img_mod.c_str()) && f_mount(&vol, "0:", 1) == FR_OK &&
                      put_tree(src, "0:", buf);
          f_mount(nullptr, "0:", 0);
          st = host_disk::stats(0);
          host_disk::detach(0);
        });
        mod_cpu = std::min(mod_cpu, bench::cpu_seconds(RUSAGE_SELF) - cpu);
        return seconds;
      },
      [&] {
        fresh(img_mc);
        double cpu = bench::cpu_seconds(RUSAGE_CHILDREN);
        double seconds = bench::seconds_of([&] {
          mcopy_status |= run("MTOOLS_SKIP_CHECK=1 mcopy -s -i " + img_mc + " '" + src + "'/* ::/");
        });
        mc_cpu = std::min(mc_cpu, bench::cpu_seconds(RUSAGE_CHILDREN) - cpu);
        return seconds;
      });
  if (!module_ok || mcopy_status != 0) {
    fprintf(stderr, module_ok ? "mcopy failed\n" : "module copy failed\n");
    fs::remove_all(dir);
    return 1;
  }

  // The last repetition's images are checked and the module's is read back with mtools.
  int fsck_mod = run("fsck.fat -n " + img_mod + " >/dev/null 2>&1");
  int fsck_mc = run("fsck.fat -n " + img_mc + " >/dev/null 2>&1");
  fs::create_directories(dir + "/back");
  int same = run("MTOOLS_SKIP_CHECK=1 mcopy -s -i " + img_mod + " '::/*' " + dir + "/back/ && diff -r " + src + " " + dir + "/back >/dev/null");

  printf("tree: %d files, %.1f MiB, %d folders, FAT32 volume of 256 MiB (512-byte clusters); best of %d alternating\n",
         files, total / 1048576.0, (files + 19) / 20, kRepetitions);
  printf("module: %.3f s wall, %.3f s CPU  (%llu writes, %llu sectors written, %llu reads)  fsck.fat %s, read back %s\n",
         wall.figure, mod_cpu, (unsigned long long)st.writes, (unsigned long long)st.sectors_written,
         (unsigned long long)st.reads, fsck_mod == 0 ? "clean" : "FAILED", same == 0 ? "identical" : "DIFFERENT");
  printf("mcopy -s: %.3f s wall, %.3f s CPU  fsck.fat %s\n", wall.reference, mc_cpu, fsck_mc == 0 ? "clean" : "FAILED");
  bench::print_ratio("FAT module / mcopy -s, wall", wall.figure, "s", wall.reference, "s mcopy -s",
                     wall.figure / wall.reference, "none set");
  bench::print_ratio("FAT module / mcopy -s, CPU", mod_cpu, "s", mc_cpu, "s mcopy -s", mod_cpu / mc_cpu, "none set");
  fs::remove_all(dir);
  return fsck_mod == 0 && same == 0 ? 0 : 1;
}
