// Writes the same tree (500 files, 20 MB in 25 folders) onto a FAT32 volume through the FAT
// module and with `mcopy -s` into an image of the same geometry; prints both wall times and
// their ratio, and checks both images with fsck.fat.
//
//   bench_fat_write [files] [total-MiB]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fat/fat.h"
#include "tools/card/host_disk.h"

namespace fs = std::filesystem;

namespace {

int run(const std::string& cmd) {
  int st = system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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

  // Two images of the same geometry: one FAT32 volume formatted once, copied.
  if (run("mkfs.fat -F 32 -C " + img_mod + " 262144 >/dev/null") != 0) return 1;
  fs::copy_file(img_mod, img_mc);
  run("sync");

  std::vector<unsigned char> buf(256 * 1024);
  double t0 = now();
  VolToPart[0] = {0, 0};
  if (!host_disk::attach(0, img_mod.c_str())) return 1;
  static FATFS vol;
  if (f_mount(&vol, "0:", 1) != FR_OK) return 1;
  if (!put_tree(src, "0:", buf)) {
    fprintf(stderr, "module copy failed\n");
    return 1;
  }
  f_mount(nullptr, "0:", 0);
  auto st = host_disk::stats(0);
  host_disk::detach(0);
  double t_mod = now() - t0;

  t0 = now();
  std::string mc = "MTOOLS_SKIP_CHECK=1 mcopy -s -i " + img_mc + " '" + src + "'/* ::/";
  if (run(mc) != 0) {
    fprintf(stderr, "mcopy failed\n");
    return 1;
  }
  double t_mc = now() - t0;

  int fsck_mod = run("fsck.fat -n " + img_mod + " >/dev/null 2>&1");
  int fsck_mc = run("fsck.fat -n " + img_mc + " >/dev/null 2>&1");
  fs::create_directories(dir + "/back");
  int same = run("MTOOLS_SKIP_CHECK=1 mcopy -s -i " + img_mod + " '::/*' " + dir + "/back/ && diff -r " + src + " " + dir + "/back >/dev/null");

  printf("tree: %d files, %.1f MiB, %d folders, FAT32 volume of 256 MiB (512-byte clusters)\n", files,
         total / 1048576.0, (files + 19) / 20);
  printf("module: %.3f s  (%llu writes, %llu sectors written, %llu reads)  fsck.fat %s, read back %s\n",
         t_mod, (unsigned long long)st.writes, (unsigned long long)st.sectors_written,
         (unsigned long long)st.reads, fsck_mod == 0 ? "clean" : "FAILED", same == 0 ? "identical" : "DIFFERENT");
  printf("mcopy -s: %.3f s  fsck.fat %s\n", t_mc, fsck_mc == 0 ? "clean" : "FAILED");
  printf("ratio mcopy/module: %.2f\n", t_mc / t_mod);
  fs::remove_all(dir);
  return fsck_mod == 0 && same == 0 ? 0 : 1;
}
