// Data safety of the FAT/exFAT module: file buffers that stay true to the card, truncation that
// leaves nothing behind in freed clusters, and directory loops on a corrupt card.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "platform/fat/fat.h"
#include "tests/unit/fat/fat_test_util.h"
#include "tools/card/host_disk.h"

using namespace fat_test;

namespace {

struct Volume {
  const char* name;
  BYTE opt;
  uint64_t size;
  BYTE fs_type;
};

void PrintTo(const Volume& v, std::ostream* os) { *os << v.name; }

const Volume kVolumes[] = {
    {"fat16", FM_FAT, 24 << 20, FS_FAT16},
    {"fat32", FM_FAT32, 40 << 20, FS_FAT32},
    {"exfat", FM_EXFAT, 24 << 20, FS_EXFAT},
};

std::string fsck(const std::string& img, bool exfat) {
  std::string out;
  int rc = sh((exfat ? "fsck.exfat -n " : "fsck.fat -n ") + q(img), &out);
  return rc == 0 ? "" : "exit " + std::to_string(rc) + ":\n" + out;
}

class SafetyTest : public ::testing::TestWithParam<Volume> {
 protected:
  void SetUp() override {
    saved_ = VolToPart[0];
    img_ = tmp_ / "v.img";
    make_sparse(img_, GetParam().size);
    VolToPart[0] = {0, 0};
    ASSERT_TRUE(host_disk::attach(0, img_.c_str()));
    static BYTE work[4096];
    ASSERT_EQ(f_mkfs("0:", GetParam().opt, 0, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    ASSERT_EQ(fs_.fs_type, GetParam().fs_type);
    cb_ = fs_.csize * 512u;
  }
  void TearDown() override {
    f_mount(nullptr, "0:", 0);
    host_disk::detach(0);
    VolToPart[0] = saved_;
  }
  bool exfat() const { return GetParam().fs_type == FS_EXFAT; }
  void unmount() {
    f_mount(nullptr, "0:", 0);
    host_disk::detach(0);
  }
  // A file of n bytes of one value.
  void put_file(const char* path, size_t n, uint8_t v) {
    FIL f;
    ASSERT_EQ(f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::vector<uint8_t> b(n, v);
    UINT bw;
    ASSERT_EQ(f_write(&f, b.data(), (UINT)n, &bw), FR_OK);
    ASSERT_EQ(bw, n);
    ASSERT_EQ(f_close(&f), FR_OK);
  }
  std::vector<uint8_t> read_file(const char* path) {
    FIL f;
    std::vector<uint8_t> b;
    if (f_open(&f, path, FA_READ) != FR_OK) return b;
    b.resize(f_size(&f));
    UINT br = 0;
    if (f_read(&f, b.data(), (UINT)b.size(), &br) != FR_OK) br = 0;
    b.resize(br);
    f_close(&f);
    return b;
  }
  // The file as mtools reads it (FAT only).
  std::vector<uint8_t> mtools_file(const char* name) {
    std::string host = tmp_ / "back.bin", out;
    EXPECT_EQ(sh("mcopy -o -i " + q(img_) + " ::/" + name + " " + q(host), &out), 0) << out;
    std::ifstream in(host, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  TempDir tmp_;
  std::string img_;
  FATFS fs_;
  PARTITION saved_;
  uint32_t cb_ = 0;
};

// A long write whose run of clusters breaks (the next cluster belongs to another file) must
// leave the file's sector buffer true: a later read sees the new bytes, and a small write + close
// does not put the old sector back over them.
TEST_P(SafetyTest, LongWriteIntoFragmentedFileKeepsBufferTrue) {
  put_file("0:/f.bin", 1, 'a'); // first cluster c
  put_file("0:/g.bin", 1, 'g'); // takes c + 1: f's second cluster cannot follow on
  FIL f;
  UINT bw, br;
  ASSERT_EQ(f_open(&f, "0:/f.bin", FA_READ | FA_WRITE), FR_OK);
  ASSERT_EQ(f_write(&f, "old bytes!", 10, &bw), FR_OK); // buffered sector 0 of f
  ASSERT_EQ(f_lseek(&f, 0), FR_OK);
  std::vector<uint8_t> data = content("f", 3 * cb_);
  ASSERT_EQ(f_write(&f, data.data(), (UINT)data.size(), &bw), FR_OK);
  ASSERT_EQ(bw, data.size());
  ASSERT_EQ(f_lseek(&f, 0), FR_OK);
  char got[10];
  ASSERT_EQ(f_read(&f, got, 10, &br), FR_OK);
  EXPECT_EQ(0, memcmp(got, data.data(), 10)) << "read returned the stale buffer";
  // One byte at the start, then close: the rest of the sector must stay new.
  ASSERT_EQ(f_lseek(&f, 0), FR_OK);
  ASSERT_EQ(f_write(&f, "X", 1, &bw), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  data[0] = 'X';
  EXPECT_TRUE(read_file("0:/f.bin") == data) << "the module reads back other bytes";
  EXPECT_EQ(read_file("0:/g.bin"), std::vector<uint8_t>(1, 'g'));
  unmount();
  EXPECT_EQ(fsck(img_, exfat()), "");
  if (!exfat()) {
    EXPECT_TRUE(mtools_file("f.bin") == data) << "mtools reads back other bytes";
  }
}

// The same through a read: a long read over a broken run returns what a dirty buffer holds.
TEST_P(SafetyTest, LongReadOverFragmentedFileSeesDirtyBuffer) {
  put_file("0:/f.bin", 1, 'a');
  put_file("0:/g.bin", 1, 'g');
  FIL f;
  UINT bw, br;
  ASSERT_EQ(f_open(&f, "0:/f.bin", FA_READ | FA_WRITE), FR_OK);
  std::vector<uint8_t> data = content("f", 3 * cb_);
  ASSERT_EQ(f_write(&f, data.data(), (UINT)data.size(), &bw), FR_OK);
  ASSERT_EQ(f_lseek(&f, 5), FR_OK);
  ASSERT_EQ(f_write(&f, "new", 3, &bw), FR_OK); // dirty sector 0
  memcpy(data.data() + 5, "new", 3);
  ASSERT_EQ(f_lseek(&f, 0), FR_OK);
  std::vector<uint8_t> got(data.size());
  ASSERT_EQ(f_read(&f, got.data(), (UINT)got.size(), &br), FR_OK);
  ASSERT_EQ(br, got.size());
  EXPECT_TRUE(got == data);
  ASSERT_EQ(f_close(&f), FR_OK);
  EXPECT_TRUE(read_file("0:/f.bin") == data);
}

// Seek to 0 and truncate (a stream's "clean"): the dirty sector of a cluster just freed must not
// be written at close into a cluster another file owns by then.
TEST_P(SafetyTest, TruncateDropsDirtySectorOfFreedClusters) {
  FIL f;
  UINT bw;
  ASSERT_EQ(f_open(&f, "0:/t.bin", FA_READ | FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
  std::vector<uint8_t> first = content("t", 3 * cb_);
  ASSERT_EQ(f_write(&f, first.data(), (UINT)first.size(), &bw), FR_OK);
  ASSERT_EQ(f_lseek(&f, 2 * cb_ + 10), FR_OK);
  ASSERT_EQ(f_write(&f, "zzz", 3, &bw), FR_OK); // dirty sector in the third cluster
  ASSERT_EQ(f_lseek(&f, 0), FR_OK);
  ASSERT_EQ(f_truncate(&f), FR_OK);
  // Another file takes the freed clusters: it fills the volume.
  FIL o;
  ASSERT_EQ(f_open(&o, "0:/o.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
  std::vector<uint8_t> chunk(1 << 20, 0x5A);
  uint64_t total = 0;
  for (bw = (UINT)chunk.size(); bw == chunk.size(); total += bw) {
    ASSERT_EQ(f_write(&o, chunk.data(), (UINT)chunk.size(), &bw), FR_OK);
  }
  ASSERT_EQ(f_close(&o), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  std::vector<uint8_t> other(total, 0x5A);
  EXPECT_TRUE(read_file("0:/o.bin") == other) << "the truncated file wrote into another's cluster";
  EXPECT_EQ(read_file("0:/t.bin").size(), 0u);
  unmount();
  EXPECT_EQ(fsck(img_, exfat()), "");
  if (!exfat()) {
    EXPECT_TRUE(mtools_file("o.bin") == other);
  }
}

// Truncating at a position keeps a dirty sector before it.
TEST_P(SafetyTest, TruncateKeepsDirtySectorBeforeTheCut) {
  FIL f;
  UINT bw;
  ASSERT_EQ(f_open(&f, "0:/t.bin", FA_READ | FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
  std::vector<uint8_t> data = content("t", 3 * cb_);
  ASSERT_EQ(f_write(&f, data.data(), (UINT)data.size(), &bw), FR_OK);
  ASSERT_EQ(f_lseek(&f, 100), FR_OK);
  ASSERT_EQ(f_write(&f, "kept", 4, &bw), FR_OK);
  ASSERT_EQ(f_lseek(&f, cb_), FR_OK); // a sector boundary: the buffer is not fptr's sector
  ASSERT_EQ(f_truncate(&f), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  memcpy(data.data() + 100, "kept", 4);
  data.resize(cb_);
  EXPECT_TRUE(read_file("0:/t.bin") == data);
}

// Where a folder's entry lies on the card (FAT: the entry; exFAT: its stream extension), and the
// exFAT entry set checksum.
uint16_t xdir_sum(const uint8_t* set, unsigned n) {
  uint16_t s = 0;
  for (unsigned i = 0; i < n * 32; i++) {
    if (i == 2 || i == 3) continue;
    s = (uint16_t)(((s & 1) ? 0x8000 : 0) + (s >> 1) + set[i]);
  }
  return s;
}

// Points the entry of folder `name` (in the folder whose first cluster is parent) at cluster to.
// Answers false when the entry was not found.
bool repoint_folder(const std::string& img, const FATFS& fs, bool exfat, DWORD parent, const char* name, DWORD to) {
  std::fstream io(img, std::ios::binary | std::ios::in | std::ios::out);
  uint64_t base = (uint64_t)(fs.database + (uint64_t)(parent - 2) * fs.csize) * 512;
  std::vector<uint8_t> c(fs.csize * 512u);
  io.seekg((std::streamoff)base);
  io.read((char*)c.data(), (std::streamsize)c.size());
  size_t len = strlen(name);
  for (size_t o = 0; o + 32 <= c.size(); o += 32) {
    uint8_t* e = &c[o];
    if (exfat) {
      if (e[0] != 0x85 || o + 96 > c.size()) continue;
      uint8_t* st = e + 32;
      uint8_t* nm = e + 64;
      if (st[3] != len) continue;
      bool same = true;
      for (size_t i = 0; i < len; i++) same = same && nm[2 + 2 * i] == (uint8_t)name[i];
      if (!same) continue;
      for (int i = 0; i < 4; i++) st[20 + i] = (uint8_t)(to >> (8 * i));
      st[1] &= (uint8_t)~2; // through the FAT
      uint16_t s = xdir_sum(e, e[1] + 1u);
      e[2] = (uint8_t)s;
      e[3] = (uint8_t)(s >> 8);
    } else {
      char sfn[12];
      memset(sfn, ' ', 11);
      for (size_t i = 0; i < len; i++) sfn[i] = (char)toupper((unsigned char)name[i]);
      if (memcmp(e, sfn, 11) != 0) continue;
      e[26] = (uint8_t)to;
      e[27] = (uint8_t)(to >> 8);
      e[20] = (uint8_t)(to >> 16);
      e[21] = (uint8_t)(to >> 24);
    }
    io.seekp((std::streamoff)base);
    io.write((const char*)c.data(), (std::streamsize)c.size());
    return true;
  }
  return false;
}

DWORD folder_cluster(const char* path) {
  DIR d;
  if (f_opendir(&d, path) != FR_OK) return 0;
  DWORD c = d.obj.sclust;
  f_closedir(&d);
  return c;
}

// Walks a tree the way a recursive clean-up does; answers the first failure (FR_OK when the
// walk ends) and the deepest level reached. The walk itself has no loop guard.
FRESULT walk(const std::string& path, int depth, int* deepest) {
  *deepest = std::max(*deepest, depth);
  if (depth > 200) return FR_OK; // the test's own stop: reaching it is the failure
  DIR d;
  FRESULT r = f_opendir(&d, path.c_str());
  if (r != FR_OK) return r;
  std::vector<std::string> subdirs;
  FILINFO fi;
  while ((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) {
    if (fi.fattrib & AM_DIR) subdirs.push_back(fi.fname);
  }
  f_closedir(&d);
  if (r != FR_OK) return r;
  for (const auto& s : subdirs) {
    r = walk(path + "/" + s, depth + 1, deepest);
    if (r != FR_OK) return r;
  }
  return FR_OK;
}

// A folder that contains its own ancestor (its parent, or the root): every walk ends with the
// card reported as corrupt, at once, and the rest of the card stays usable.
TEST_P(SafetyTest, FolderContainingItsAncestorIsReportedCorrupt) {
  ASSERT_EQ(f_mkdir("0:/a"), FR_OK);
  ASSERT_EQ(f_mkdir("0:/a/b"), FR_OK);
  ASSERT_EQ(f_mkdir("0:/a/b/c"), FR_OK);
  put_file("0:/a/b/c/file.txt", 100, 'x');
  put_file("0:/top.txt", 10, 't');
  DWORD a = folder_cluster("0:/a"), b = folder_cluster("0:/a/b");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  DWORD root = fs_.fs_type == FS_FAT16 ? 0 : fs_.dirbase;
  struct Case {
    const char* what;
    DWORD parent;
    const char* name;
    DWORD to;
  };
  for (const Case& k : {Case{"c points at its parent b", b, "c", b}, Case{"c points at a", b, "c", a},
                        Case{"c points at the root", b, "c", root}}) {
    f_mount(nullptr, "0:", 0);
    ASSERT_TRUE(repoint_folder(img_, fs_, exfat(), k.parent, k.name, k.to)) << k.what;
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    int deepest = 0;
    EXPECT_EQ(walk("0:", 0, &deepest), FR_INT_ERR) << k.what;
    EXPECT_LE(deepest, 4) << k.what;
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/a/b/c/c/c/c", &fi), FR_INT_ERR) << k.what;
    EXPECT_EQ(f_stat("0:/top.txt", &fi), FR_OK) << k.what;
    EXPECT_EQ(f_stat("0:/a/b/c", &fi), FR_OK) << k.what; // the entry itself can be seen
  }
}

// An open object is known by its entry, whatever spelling names it: letter case, and on FAT the
// long name's short alias. A writer shuts out every other open, a reader other writers, and no
// open file or folder can be removed. A new mount forgets the opens of the one before.
TEST_P(SafetyTest, OpenObjectIsGuardedUnderEverySpelling) {
  const char* alias = exfat() ? "0:/LONG FILE NAME.BIN" : "0:/LONGFI~1.BIN";
  put_file("0:/long file name.bin", 100, 'a');
  FIL writer, other;
  ASSERT_EQ(f_open(&writer, "0:/long file name.bin", FA_WRITE | FA_OPEN_EXISTING), FR_OK);
  EXPECT_EQ(f_unlink(alias), FR_LOCKED);
  EXPECT_EQ(f_open(&other, alias, FA_READ), FR_LOCKED);
  EXPECT_EQ(f_open(&other, alias, FA_WRITE | FA_CREATE_ALWAYS), FR_LOCKED);
  ASSERT_EQ(f_close(&writer), FR_OK);
  EXPECT_EQ(read_file(alias).size(), 100u) << "a refused create-always must not truncate";

  FIL reader;
  ASSERT_EQ(f_open(&reader, "0:/long file name.bin", FA_READ), FR_OK);
  ASSERT_EQ(f_open(&other, alias, FA_READ), FR_OK) << "readers share";
  EXPECT_EQ(f_open(&writer, alias, FA_WRITE), FR_LOCKED);
  ASSERT_EQ(f_close(&other), FR_OK);
  EXPECT_EQ(f_unlink(alias), FR_LOCKED);
  ASSERT_EQ(f_close(&reader), FR_OK);
  EXPECT_EQ(f_unlink(alias), FR_OK);

  ASSERT_EQ(f_mkdir("0:/Folder"), FR_OK);
  DIR dir;
  ASSERT_EQ(f_opendir(&dir, "0:/folder"), FR_OK);
  EXPECT_EQ(f_unlink("0:/FOLDER"), FR_LOCKED);
  ASSERT_EQ(f_closedir(&dir), FR_OK);
  EXPECT_EQ(f_unlink("0:/FOLDER"), FR_OK);

  put_file("0:/kept.txt", 10, 'k');
  ASSERT_EQ(f_open(&writer, "0:/kept.txt", FA_WRITE), FR_OK);
  ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
  EXPECT_EQ(f_unlink("0:/kept.txt"), FR_OK);
}

INSTANTIATE_TEST_SUITE_P(Types, SafetyTest, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
