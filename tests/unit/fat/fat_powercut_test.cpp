// Power cuts: typical operations of the FAT/exFAT module are cut after every one of their sector
// writes, and what the card holds then is judged by fsck. At worst clusters leak and the
// free-space hint is stale: never a cross-link, an entry pointing at freed clusters or an
// orphaned long name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "platform/fat/fat.h"
#include "tests/unit/fat/fat_test_util.h"
#include "tools/card/host_disk.h"
#include "tools/common/sparse_copy.h"

using namespace fat_test;

namespace {

struct CutVolume {
  const char* name;
  BYTE opt;
  uint64_t size;
  BYTE fs_type;
};

void PrintTo(const CutVolume& v, std::ostream* os) { *os << v.name; }

const CutVolume kCutVolumes[] = {
    {"fat16", FM_FAT, 8 << 20, FS_FAT16},
    {"fat32", FM_FAT32, 40 << 20, FS_FAT32},
    {"exfat", FM_EXFAT, 8 << 20, FS_EXFAT},
};

// Copies an image keeping its holes (the images are mostly empty).
bool copy_sparse(const std::string& from, const std::string& to) {
  std::string problem;
  return sparse_copy::file(from, to, &problem);
}

// What fsck says beyond leaked clusters (free, or past the end of a file whose entry was cut
// first), a stale free count, the dirty flag and a second FAT not yet brought in step with the
// first: "" when nothing.
std::string fsck_findings(const std::string& img, bool exfat) {
  std::string out;
  int rc = sh((exfat ? "fsck.exfat -n " : "fsck.fat -n ") + q(img), &out);
  if (rc == 0) return "";
  if (exfat) return out;
  static const std::regex tolerated(
      "fsck\\.fat .*|.*: \\d+ files, \\d+/\\d+ clusters|Reclaimed \\d+ unused clusters?.*|"
      "Free cluster summary wrong.*|\\s*Auto-correcting\\.|Dirty bit is set.*|"
      "\\s*Automatically removing dirty bit\\.|FATs differ but appear to be intact\\.|"
      "\\s*Using first FAT\\.|Leaving filesystem unchanged\\.|\\s*");
  static const std::regex chain_longer(
      "\\s*File size is \\d+ bytes, cluster chain length is > \\d+ bytes\\.");
  static const std::regex truncating("\\s*Truncating file to \\d+ bytes\\.");
  std::istringstream lines(out);
  std::string line, path, bad;
  bool after_chain_longer = false;
  while (std::getline(lines, line)) {
    bool ok;
    if (!line.empty() && line[0] == '/') {
      path = line; // the file the next finding is about
      continue;
    }
    if (std::regex_match(line, chain_longer)) {
      ok = after_chain_longer = true;
    } else {
      ok = (after_chain_longer && std::regex_match(line, truncating)) || std::regex_match(line, tolerated);
      after_chain_longer = false;
    }
    if (!ok) bad += path + (path.empty() ? "" : "\n") + line + "\n";
    path.clear();
  }
  return bad;
}

class PowerCutTest : public ::testing::TestWithParam<CutVolume> {
 protected:
  static constexpr const char* kOld = "0:/res/Existing file with a long name.bin";

  void SetUp() override {
    saved_ = VolToPart[0];
    VolToPart[0] = {0, 0};
    base_ = tmp_ / "base.img";
    img_ = tmp_ / "cut.img";
    make_sparse(base_, GetParam().size);
    ASSERT_TRUE(host_disk::attach(0, base_.c_str()));
    static BYTE work[4096];
    ASSERT_EQ(f_mkfs("0:", GetParam().opt, 0, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    ASSERT_EQ(fs_.fs_type, GetParam().fs_type);
    cb_ = fs_.csize * 512u;
    ASSERT_EQ(f_mkdir("0:/res"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/res/Empty folder with a long name"), FR_OK);
    for (int i = 0; i < 9; i++) put("0:/res/file " + std::to_string(i) + ".txt", 100 + i);
    put("0:/res/OLD.TXT", 700);
    put(kOld, 3 * cb_ + 100);
    f_mount(nullptr, "0:", 0);
    host_disk::detach(0);
    std::string out;
    ASSERT_EQ(fsck_findings(base_, exfat()), "");
  }
  void TearDown() override {
    f_mount(nullptr, "0:", 0);
    host_disk::detach(0);
    VolToPart[0] = saved_;
  }
  bool exfat() const { return GetParam().fs_type == FS_EXFAT; }

  void put(const std::string& path, size_t n) {
    FIL f;
    ASSERT_EQ(f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    auto data = content(path, n);
    UINT bw;
    ASSERT_EQ(f_write(&f, data.data(), (UINT)n, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
  }

  // The operations, written as a client would; each answers its first failure. Only the uncut
  // run's answer counts (a cut run goes on with a card that no longer takes writes).
  struct Operation {
    const char* name;
    std::function<FRESULT(PowerCutTest&)> run;
    // Its entry set spans two sectors, which no single write covers: a cut between them leaves
    // half a set (an orphaned long name on FAT, a set with a wrong checksum on exFAT) that only
    // the repair mends.
    bool half_set = false;
  };
  static std::vector<Operation> operations() {
    return {
        {"create+write+close",
         [](PowerCutTest& t) {
           FIL f;
           FRESULT r = f_open(&f, "0:/res/A new file with a long name.bin", FA_WRITE | FA_CREATE_ALWAYS);
           if (r != FR_OK) return r;
           auto data = content("new", 3 * t.cb_ + 100);
           UINT bw;
           r = f_write(&f, data.data(), 1000, &bw);
           if (r == FR_OK) r = f_write(&f, data.data() + 1000, (UINT)data.size() - 1000, &bw);
           FRESULT c = f_close(&f);
           return r != FR_OK ? r : c;
         }},
        {"overwrite (create-always)",
         [](PowerCutTest& t) {
           FIL f;
           FRESULT r = f_open(&f, kOld, FA_WRITE | FA_CREATE_ALWAYS);
           if (r != FR_OK) return r;
           auto data = content("over", 2 * t.cb_ + 5);
           UINT bw;
           r = f_write(&f, data.data(), (UINT)data.size(), &bw);
           FRESULT c = f_close(&f);
           return r != FR_OK ? r : c;
         }},
        {"create with a 250-letter name",
         [](PowerCutTest&) {
           // Its entry set spans two sectors on both FAT (21 entries) and exFAT (19).
           std::string path = "0:/res/" + std::string(246, 'n') + ".txt";
           FIL f;
           FRESULT r = f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
           if (r != FR_OK) return r;
           UINT bw;
           r = f_write(&f, "long", 4, &bw);
           FRESULT c = f_close(&f);
           return r != FR_OK ? r : c;
         },
         true},
        {"unlink", [](PowerCutTest&) { return f_unlink(kOld); }},
        {"mkdir", [](PowerCutTest&) { return f_mkdir("0:/res/A new folder with a long name"); }},
        {"rmdir", [](PowerCutTest&) { return f_unlink("0:/res/Empty folder with a long name"); }},
        {"truncate",
         [](PowerCutTest& t) {
           FIL f;
           FRESULT r = f_open(&f, kOld, FA_READ | FA_WRITE);
           if (r != FR_OK) return r;
           r = f_lseek(&f, t.cb_ + 100);
           if (r == FR_OK) r = f_truncate(&f);
           FRESULT c = f_close(&f);
           return r != FR_OK ? r : c;
         }},
        {"seek 0+truncate+write",
         [](PowerCutTest&) {
           FIL f;
           FRESULT r = f_open(&f, kOld, FA_READ | FA_WRITE);
           if (r != FR_OK) return r;
           r = f_lseek(&f, 0);
           if (r == FR_OK) r = f_truncate(&f);
           UINT bw;
           if (r == FR_OK) r = f_write(&f, "fresh content", 13, &bw);
           FRESULT c = f_close(&f);
           return r != FR_OK ? r : c;
         }},
    };
  }

  // Runs op on a fresh copy of the base image with a cut after `cut` sector writes (UINT64_MAX:
  // none); answers the sector writes made.
  uint64_t run_cut(const Operation& op, uint64_t cut, FRESULT* result = nullptr) {
    EXPECT_TRUE(copy_sparse(base_, img_));
    EXPECT_TRUE(host_disk::attach(0, img_.c_str()));
    host_disk::set_cut(0, cut);
    f_mount(&fs_, "0:", 1);
    FRESULT r = op.run(*this);
    if (result) *result = r;
    f_mount(nullptr, "0:", 0);
    uint64_t n = host_disk::stats(0).sectors_written;
    host_disk::detach(0);
    return n;
  }

  TempDir tmp_;
  std::string base_, img_;
  FATFS fs_;
  PARTITION saved_;
  uint32_t cb_ = 0;
};

TEST_P(PowerCutTest, EveryCutPointLeavesAtWorstLeakedClusters) {
  for (const Operation& op : operations()) {
    FRESULT result;
    uint64_t n = run_cut(op, UINT64_MAX, &result);
    EXPECT_EQ(result, FR_OK) << op.name;
    EXPECT_EQ(fsck_findings(img_, exfat()), "") << op.name << ": the uncut run";
    std::string failures;
    uint64_t half_sets = 0;
    for (uint64_t k = 0; k < n; k++) {
      run_cut(op, k);
      std::string f = fsck_findings(img_, exfat());
      if (!f.empty() && op.half_set) half_sets++;
      else if (!f.empty()) failures += "cut after " + std::to_string(k) + ":\n" + f;
    }
    printf("%-6s %-30s sector writes %3llu, cut points tried %3llu, %s (half sets left %llu)\n",
           GetParam().name, op.name, (unsigned long long)n, (unsigned long long)n,
           failures.empty() ? "all clean" : "FAILURES", (unsigned long long)half_sets);
    EXPECT_EQ(failures, "") << op.name;
  }
}

// Mounts the image as it is, repairs it (a cut after `cut` sector writes of the repair), and
// answers the repair's result.
FRESULT repair(const std::string& img, uint64_t cut, FATREPAIR* report, uint64_t* writes) {
  FATFS fs;
  if (!host_disk::attach(0, img.c_str())) return FR_NOT_READY;
  host_disk::set_cut(0, cut);
  static BYTE work[4096];
  FRESULT r = f_mount(&fs, "0:", 1);
  if (r == FR_OK) r = f_repair("0:", 0, work, sizeof work, report);
  f_mount(nullptr, "0:", 0);
  if (writes) *writes = host_disk::stats(0).sectors_written;
  host_disk::detach(0);
  return r;
}

// Every file and folder of the tree reads through the module; "" or the first failure.
std::string readable(const std::string& img) {
  FATFS fs;
  if (!host_disk::attach(0, img.c_str())) return "attach";
  std::string bad;
  if (f_mount(&fs, "0:", 1) != FR_OK) bad = "mount";
  DIR d;
  FILINFO fi;
  if (bad.empty() && f_opendir(&d, "0:/res") != FR_OK) bad = "opendir";
  while (bad.empty() && f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
    if (fi.fattrib & AM_DIR) continue;
    FIL f;
    std::vector<uint8_t> buf(fi.fsize);
    UINT br = 0;
    std::string p = std::string("0:/res/") + fi.fname;
    if (f_open(&f, p.c_str(), FA_READ) != FR_OK || f_read(&f, buf.data(), (UINT)buf.size(), &br) != FR_OK ||
        br != fi.fsize) {
      bad = p;
    }
    f_close(&f);
  }
  f_mount(nullptr, "0:", 0);
  host_disk::detach(0);
  return bad;
}

std::string fsck_strict(const std::string& img, bool exfat) {
  std::string out;
  int rc = sh((exfat ? "fsck.exfat -n " : "fsck.fat -n ") + q(img), &out);
  return rc == 0 ? "" : out;
}

// After a cut at any sector write of an operation, and after a second cut at any sector write
// of the repair that follows, the next mount's repair leaves a volume fsck finds clean.
TEST_P(PowerCutTest, RepairAfterSingleAndDoubleCutsLeavesTheVolumeClean) {
  std::string cut_img = tmp_ / "after_cut.img";
  for (const Operation& op : operations()) {
    uint64_t n = run_cut(op, UINT64_MAX);
    std::string failures;
    uint64_t singles = 0, doubles = 0, repaired = 0;
    for (uint64_t k = 0; k < n; k++) {
      run_cut(op, k);
      ASSERT_TRUE(copy_sparse(img_, cut_img));
      FATREPAIR rep;
      uint64_t m = 0;
      FRESULT r = repair(img_, UINT64_MAX, &rep, &m);
      singles++;
      repaired += rep.ran;
      std::string f = r != FR_OK ? "repair " + std::to_string(r) + "\n" : fsck_strict(img_, exfat());
      if (f.empty()) f = readable(img_);
      if (!f.empty()) failures += "cut after " + std::to_string(k) + ":\n" + f;
      // A second cut inside the repair, then a repair again.
      for (uint64_t j = 0; j < m; j++) {
        ASSERT_TRUE(copy_sparse(cut_img, img_));
        repair(img_, j, &rep, nullptr);
        r = repair(img_, UINT64_MAX, &rep, nullptr);
        doubles++;
        f = r != FR_OK ? "repair " + std::to_string(r) + "\n" : fsck_strict(img_, exfat());
        if (!f.empty()) {
          failures += "cut after " + std::to_string(k) + ", then after " + std::to_string(j) + ":\n" + f;
        }
      }
    }
    printf("%-6s %-30s single cuts %3llu (repair ran %3llu), double cuts %4llu: %s\n", GetParam().name,
           op.name, (unsigned long long)singles, (unsigned long long)repaired,
           (unsigned long long)doubles, failures.empty() ? "all clean" : "FAILURES");
    EXPECT_EQ(failures, "") << op.name;
  }
}

// A file whose name spans sectors keeps its entry through a cut at any write of its growing: on
// exFAT its set starts where the file entry (checksum) and stream entry (size) share a sector,
// even when the folder's next free entry is the last of one.
TEST_P(PowerCutTest, AFileWithASpanningNameSurvivesEveryCutWhileItGrows) {
  const std::string path = "0:/long/" + std::string(246, 'g') + ".txt";
  ASSERT_TRUE(host_disk::attach(0, base_.c_str()));
  ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
  ASSERT_EQ(f_mkdir("0:/long"), FR_OK);
  // Five short names take slots 0-14 of the folder's first sector on exFAT (three entries each).
  for (int i = 0; i < 5; i++) put("0:/long/f" + std::to_string(i), 10);
  const size_t before = 100, after = before + 2 * cb_;
  put(path, before);
  f_mount(nullptr, "0:", 0);
  host_disk::detach(0);

  const Operation grow{"grow", [&](PowerCutTest&) {
                         FIL f;
                         FRESULT r = f_open(&f, path.c_str(), FA_WRITE | FA_OPEN_APPEND);
                         if (r != FR_OK) return r;
                         auto data = content("more", after - before);
                         UINT bw;
                         r = f_write(&f, data.data(), (UINT)data.size(), &bw);
                         FRESULT c = f_close(&f);
                         return r != FR_OK ? r : c;
                       }};
  FRESULT result;
  uint64_t n = run_cut(grow, UINT64_MAX, &result);
  ASSERT_EQ(result, FR_OK);
  std::string failures;
  for (uint64_t k = 0; k < n; k++) {
    run_cut(grow, k);
    FATREPAIR rep;
    ASSERT_EQ(repair(img_, UINT64_MAX, &rep, nullptr), FR_OK);
    ASSERT_TRUE(host_disk::attach(0, img_.c_str()));
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    FILINFO fi;
    FRESULT found = f_stat(path.c_str(), &fi);
    f_mount(nullptr, "0:", 0);
    host_disk::detach(0);
    if (found != FR_OK) {
      failures += "cut after " + std::to_string(k) + ": the file is gone\n";
    } else if (fi.fsize != before && fi.fsize != after) {
      failures += "cut after " + std::to_string(k) + ": size " + std::to_string(fi.fsize) + "\n";
    }
    std::string f = fsck_strict(img_, exfat());
    if (!f.empty()) failures += "cut after " + std::to_string(k) + ":\n" + f;
  }
  EXPECT_EQ(failures, "");
}

INSTANTIATE_TEST_SUITE_P(Types, PowerCutTest, ::testing::ValuesIn(kCutVolumes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Damage no cut of this module leaves but other writers can: a long name whose short entry is
// gone, a chain longer than its file, a lost chain; the dirty flag says a repair is due. The
// repair mends each and says so; fsck finds the volume clean and mtools reads what is left.
TEST(RepairTest, DropsOrphanedNamesCutsTailsFreesLostChains) {
  TempDir tmp;
  std::string img = tmp / "v.img";
  make_sparse(img, 8 << 20);
  PARTITION saved = VolToPart[0];
  VolToPart[0] = {0, 0};
  ASSERT_TRUE(host_disk::attach(0, img.c_str()));
  static BYTE work[4096];
  ASSERT_EQ(f_mkfs("0:", FM_FAT, 0, work, sizeof work), FR_OK);
  FATFS fs;
  ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
  ASSERT_EQ(fs.fs_type, FS_FAT16);
  uint32_t cb = fs.csize * 512u;
  auto put = [](const char* path, size_t n) {
    FIL f;
    UINT bw;
    auto data = content(path, n);
    ASSERT_EQ(f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&f, data.data(), (UINT)n, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
  };
  put("0:/A file whose short entry goes.bin", 2 * cb);
  put("0:/TAIL.BIN", 3 * cb);
  put("0:/kept with a long name.txt", 700);
  uint64_t root = (uint64_t)fs.dirbase * 512, fat = (uint64_t)fs.fatbase * 512;
  uint64_t fat_bytes = (uint64_t)fs.fsize * 512;
  f_mount(nullptr, "0:", 0);
  host_disk::detach(0);
  {
    std::fstream io(img, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<char> dir(512 * 4);
    io.seekg((std::streamoff)root);
    io.read(dir.data(), (std::streamsize)dir.size());
    for (size_t o = 0; o < dir.size(); o += 32) {
      if (memcmp(&dir[o], "AFILEW~1BIN", 11) == 0) dir[o] = (char)0xE5; // the long name stays
      if (memcmp(&dir[o], "TAIL    BIN", 11) == 0) { // size 100: one cluster of three
        dir[o + 28] = 100;
        dir[o + 29] = dir[o + 30] = dir[o + 31] = 0;
      }
    }
    io.seekp((std::streamoff)root);
    io.write(dir.data(), (std::streamsize)dir.size());
    for (uint64_t copy : {fat, fat + fat_bytes}) { // FAT[1]: clean bit off
      char b[2];
      io.seekg((std::streamoff)(copy + 2));
      io.read(b, 2);
      b[1] = (char)(b[1] & 0x7F);
      io.seekp((std::streamoff)(copy + 2));
      io.write(b, 2);
    }
  }
  std::string out;
  EXPECT_NE(sh("fsck.fat -n " + q(img), &out), 0) << "the damage is not seen";
  ASSERT_TRUE(host_disk::attach(0, img.c_str()));
  ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
  FATREPAIR rep;
  ASSERT_EQ(f_repair("0:", 0, work, sizeof work, &rep), FR_OK);
  EXPECT_EQ(rep.ran, 1);
  EXPECT_EQ(rep.orphan_names, 1u);
  EXPECT_EQ(rep.tails_cut, 1u);
  EXPECT_EQ(rep.lost_clusters, 2u + 2u); // the orphaned file's chain, the tail
  // A second repair has nothing to do: the flag is clear.
  FATREPAIR again;
  ASSERT_EQ(f_repair("0:", 0, work, sizeof work, &again), FR_OK);
  EXPECT_EQ(again.ran, 0);
  f_mount(nullptr, "0:", 0);
  host_disk::detach(0);
  VolToPart[0] = saved;
  EXPECT_EQ(sh("fsck.fat -n " + q(img), &out), 0) << out;
  ASSERT_EQ(sh("mtype -i " + q(img) + " ::/TAIL.BIN", &out), 0) << out;
  auto tail = content("0:/TAIL.BIN", 3 * cb);
  EXPECT_EQ(out, std::string(tail.begin(), tail.begin() + 100));
  ASSERT_EQ(sh("mdir -b -i " + q(img) + " ::/", &out), 0) << out;
  EXPECT_EQ(out.find("short entry goes"), std::string::npos) << out;
  EXPECT_NE(out.find("kept with a long name.txt"), std::string::npos) << out;
}

} // namespace
