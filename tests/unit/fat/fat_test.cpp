// Tests of the FAT/exFAT module against images and judgements of tools nobody here wrote:
// mkfs.fat, mkfs.exfat, mtools, fsck.fat, fsck.exfat.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "platform/fat/fat_disk.h"
#include "platform/fat/fat.h"
#include "tests/unit/fat/fat_test_util.h"
#include "tools/card/card_check.h"
#include "tools/card/host_disk.h"
#include "tools/common/sparse_copy.h"

using namespace fat_test;

namespace {

// Reads and writes raw bytes of an image.
std::vector<uint8_t> read_bytes(const std::string& path, uint64_t ofs, size_t n) {
  // The vector starts zeroed, so bytes past the end of the image, or of an image that can't be
  // opened, come back as zeros and no error is reported.
  std::vector<uint8_t> v(n);
  std::ifstream f(path, std::ios::binary);
  f.seekg((std::streamoff)ofs);
  f.read((char*)v.data(), (std::streamsize)n);
  return v;
}

// Opening with both in and out keeps the rest of the file; out alone would truncate it. The image
// must already exist, and v overwrites the bytes at ofs in place.
void write_bytes(const std::string& path, uint64_t ofs, const std::vector<uint8_t>& v) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp((std::streamoff)ofs);
  f.write((const char*)v.data(), (std::streamsize)v.size());
}

// Little-endian read of n bytes, n at most 4. It runs from the highest byte down, so bytes 00 04
// give 0x0400 = 1024. The caller makes sure o + n stays inside v.
uint32_t le(const std::vector<uint8_t>& v, size_t o, int n) {
  uint32_t x = 0;
  for (int i = n - 1; i >= 0; i--) x = (x << 8) | v[o + i];
  return x;
}

// Counterpart of le: 0xFFF0 with n = 2 is stored as F0 FF. The vector must already have room,
// because nothing is appended.
void put_le(std::vector<uint8_t>& v, size_t o, uint64_t x, int n) {
  for (int i = 0; i < n; i++) v[o + i] = (uint8_t)(x >> (8 * i));
}

class FatTest : public ::testing::Test {
 protected:
  // VolToPart is a global table that says which drive and partition a volume number stands for.
  // Tests overwrite it, so its state is kept here for TearDown.
  void SetUp() override {
    saved_[0] = VolToPart[0];
    saved_[1] = VolToPart[1];
  }
  // The volumes are unregistered before the disk goes away and before fs_ is destroyed with the
  // fixture; otherwise the module would keep pointers to dead work areas. This also runs after a
  // failed ASSERT, so a test may stop at any point.
  void TearDown() override {
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    host_disk::detach(0);
    // Tests that address partition 2 as "1:" rely on the table's initial contents, so an override
    // must not leak into the next test.
    VolToPart[0] = saved_[0];
    VolToPart[1] = saved_[1];
  }
  // Mounts a whole image (no partition table) as volume 0.
  FRESULT mount_plain(const std::string& img) {
    // Partition 0 means that the module looks for the volume itself instead of taking a fixed
    // partition number.
    VolToPart[0] = {0, 0};
    if (!host_disk::attach(0, img.c_str())) return FR_NOT_READY;
    // Option 1 mounts at once, so a bad volume is reported here and not at the first file access.
    return f_mount(&fs_[0], "0:", 1);
  }
  // Call this before an outside tool opens the image or the test changes its raw bytes.
  // mount_plain or attach is needed again afterwards.
  void unmount_all() {
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    host_disk::detach(0);
  }
  // csize counts sectors of 512 bytes and is filled in by the mount, so the result has no meaning
  // before a successful f_mount.
  uint32_t cluster_bytes(int vol = 0) { return fs_[vol].csize * 512u; }

  TempDir tmp_;
  FATFS fs_[2];
  PARTITION saved_[2];
};

// Returns an empty string on success, which lets a failed EXPECT_EQ show the exit code; the tool's
// own words go to out. With -n both checkers report without repairing, so the image is judged as
// the module left it.
std::string fsck(const std::string& img, bool exfat, std::string* out) {
  std::string cmd = exfat ? "fsck.exfat -n " + q(img) : "fsck.fat -n " + q(img);
  int rc = sh(cmd, out);
  return rc == 0 ? "" : "exit " + std::to_string(rc);
}

// ---------------------------------------------------------------------------------------------
// Images made by mkfs.fat with files put there by mcopy: the module reads them byte for byte,
// writes into them, and fsck.fat and mtools accept the result.

struct ForeignFat {
  const char* name;
  const char* mkfs_args; // after mkfs.fat
  // Passed to mkfs.fat as its block count, in units of 1024 bytes.
  uint64_t kib;
  // The FAT type follows from the cluster count: below 4085 is FAT12, below 65525 is FAT16. The
  // sizes used here give about 4096 / 2 = 2048, 32768 / 2 = 16384 and 40960 * 2 = 81920 clusters,
  // less some overhead, so every row sits well inside its range.
  BYTE fs_type;
};

// FatTest supplies the mounting and clean-up; each parameter row becomes one test named after its
// name field.
class ForeignFatTest : public FatTest, public ::testing::WithParamInterface<ForeignFat> {};

// Data passes both ways: mtools writes /in and the module reads it, then the module writes /out
// and mtools reads it. An error that the module makes alike in reading and writing would cancel
// out in a round trip of its own, but not here.
TEST_P(ForeignFatTest, ReadsMtoolsTreeWritesTreeThatFsckAndMtoolsAccept) {
  const ForeignFat& p = GetParam();
  std::string img = tmp_ / "vol.img", out;
  // -C makes mkfs.fat create the image file, so no make_sparse comes first.
  ASSERT_EQ(sh("mkfs.fat " + std::string(p.mkfs_args) + " -C " + q(img) + " " + std::to_string(p.kib), &out), 0) << out;
  // Cluster size as mkfs.fat chose it.
  auto bs = read_bytes(img, 0, 512);
  // Byte 13 of the boot sector is the number of sectors per cluster: -s 4 gives 4 * 512 = 2048
  // bytes. It is read from the raw image because the tree is needed before the volume is mounted.
  uint32_t cb = bs[13] * 512u;
  auto tree = standard_tree(cb);
  write_host_tree(tmp_ / "in", tree);
  ASSERT_EQ(sh("mcopy -s -i " + q(img) + " " + q(tmp_ / "in") + " ::/in", &out), 0) << out;

  ASSERT_EQ(mount_plain(img), FR_OK);
  EXPECT_EQ(fs_[0].fs_type, p.fs_type);
  // Checked before the module writes anything, so a mismatch here is a reading error.
  EXPECT_EQ(verify_card_tree("0:/in", tree), "");

  // Write the same tree beside it through the module, change a few things, and hand the image
  // to the judges.
  ASSERT_EQ(write_card_tree("0:/out", tree), FR_OK);
  // These entries and their cluster chains were laid out by mtools, so removing them makes the
  // module free what another tool allocated: two files and an empty folder.
  EXPECT_EQ(f_unlink("0:/in/a.txt"), FR_OK);
  EXPECT_EQ(f_unlink("0:/in/d1/empty dir"), FR_OK);
  EXPECT_EQ(f_unlink("0:/in/multi.bin"), FR_OK);
  // Checked again after the removals: freeing a wrong cluster could damage the new tree, which
  // shares the volume.
  EXPECT_EQ(verify_card_tree("0:/out", tree), "");
  unmount_all();

  EXPECT_EQ(fsck(img, false, &out), "") << out;
  ASSERT_EQ(sh("mcopy -s -i " + q(img) + " ::/out " + q(tmp_ / "back"), &out), 0) << out;
  EXPECT_EQ(verify_host_tree(tmp_ / "back", tree), "");
  // mtype has to fail, which shows that the removal reached the image and not just the module's
  // own view.
  EXPECT_NE(sh("mtype -i " + q(img) + " ::/in/a.txt", &out), 0); // removed
}

INSTANTIATE_TEST_SUITE_P(
    Types, ForeignFatTest,
    ::testing::Values(ForeignFat{"fat12", "-F 12 -s 4", 4096, FS_FAT12},
                      ForeignFat{"fat16", "-F 16 -s 4", 32768, FS_FAT16},
                      ForeignFat{"fat32", "-F 32 -s 1", 40960, FS_FAT32}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Volumes the module formats itself, each type: fsck accepts them before and after a tree is
// written; mtools reads the FAT ones back byte for byte.

struct OwnFormat {
  const char* name;
  // Given to f_mkfs as the set of types it may choose from; fs_type below is the type that must
  // come out. With FM_ANY the volume size decides, and 64 MiB is expected to give FAT16.
  BYTE opt;
  // Bytes, unlike ForeignFat, which counts KiB.
  uint64_t size;
  BYTE fs_type;
};

class OwnFormatTest : public FatTest, public ::testing::WithParamInterface<OwnFormat> {};

TEST_P(OwnFormatTest, FormatWriteJudge) {
  const OwnFormat& p = GetParam();
  std::string img = tmp_ / "vol.img", out;
  make_sparse(img, p.size);
  // The checkers are pointed at the image itself, so the volume has to begin at its first byte.
  VolToPart[0] = {0, 0};
  ASSERT_TRUE(host_disk::attach(0, img.c_str()));
  // Scratch space for f_mkfs; static keeps the 4 KiB off the stack. The 0 before it in the call
  // leaves the cluster size to the module.
  static BYTE work[4096];
  ASSERT_EQ(f_mkfs("0:", p.opt, 0, work, sizeof work), FR_OK);
  // The freshly formatted volume is judged while still empty, so a fault in f_mkfs isn't mistaken
  // for one in the later writes. mount_plain attaches the image again.
  host_disk::detach(0);
  bool exfat = p.fs_type == FS_EXFAT;
  EXPECT_EQ(fsck(img, exfat, &out), "") << out;

  ASSERT_EQ(mount_plain(img), FR_OK);
  ASSERT_EQ(fs_[0].fs_type, p.fs_type);
  // The module chose the cluster size itself, so the tree can't be built before the mount.
  auto tree = standard_tree(cluster_bytes());
  ASSERT_EQ(write_card_tree("0:/t", tree), FR_OK);
  EXPECT_EQ(f_setlabel("0:Korvane SD"), FR_OK);
  char label[34];
  DWORD vsn;
  ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
  // FAT volume labels are stored in upper case, while exFAT keeps the case as given. The ten
  // characters fit the limit of eleven that both have.
  EXPECT_STREQ(label, exfat ? "Korvane SD" : "KORVANE SD");
  EXPECT_EQ(verify_card_tree("0:/t", tree), "");
  // The tool's own checker agrees.
  EXPECT_EQ(card_check::check_volume(0, 0, stderr), 0);
  unmount_all();

  EXPECT_EQ(fsck(img, exfat, &out), "") << out;
  // mtools doesn't handle exFAT, so for that type the outside judgement rests on fsck.exfat alone.
  if (!exfat) {
    ASSERT_EQ(sh("mcopy -s -i " + q(img) + " ::/t " + q(tmp_ / "back"), &out), 0) << out;
    EXPECT_EQ(verify_host_tree(tmp_ / "back", tree), "");
    // mlabel -s prints the label without changing it, which shows that another reader finds it on
    // the volume.
    ASSERT_EQ(sh("mlabel -s -i " + q(img) + " ::", &out), 0);
    EXPECT_NE(out.find("KORVANE SD"), std::string::npos) << out;
  }
  // And the module mounts it again and still reads everything.
  ASSERT_EQ(mount_plain(img), FR_OK);
  EXPECT_EQ(verify_card_tree("0:/t", tree), "");
}

INSTANTIATE_TEST_SUITE_P(
    Types, OwnFormatTest,
    ::testing::Values(OwnFormat{"fat12", FM_FAT, 1 << 20, FS_FAT12},
                      OwnFormat{"fat16", FM_ANY, 64 << 20, FS_FAT16},
                      OwnFormat{"fat32", FM_FAT32, 80 << 20, FS_FAT32},
                      OwnFormat{"exfat", FM_EXFAT, 64 << 20, FS_EXFAT}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// exFAT made by mkfs.exfat: the module writes a tree; fsck.exfat accepts it; it reads back.

TEST_F(FatTest, MkfsExfatImageTakesTreeFsckExfatAccepts) {
  std::string img = tmp_ / "x.img", out;
  make_sparse(img, 48 << 20);
  // The label is set by mkfs.exfat and read back through f_getlabel below, which tests label
  // reading apart from the module's own label writing.
  ASSERT_EQ(sh("mkfs.exfat -L CARD " + q(img), &out), 0) << out;
  ASSERT_EQ(mount_plain(img), FR_OK);
  ASSERT_EQ(fs_[0].fs_type, FS_EXFAT);
  char label[34];
  // The serial number isn't wanted, and a null pointer leaves it out.
  ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
  EXPECT_STREQ(label, "CARD");
  auto tree = standard_tree(cluster_bytes());
  ASSERT_EQ(write_card_tree("0:/t", tree), FR_OK);
  // Deleting and rewriting keeps the bitmap consistent.
  EXPECT_EQ(f_unlink("0:/t/multi.bin"), FR_OK);
  EXPECT_EQ(f_unlink("0:/t/d1/empty dir"), FR_OK);
  unmount_all();
  EXPECT_EQ(fsck(img, true, &out), "") << out;
  ASSERT_EQ(mount_plain(img), FR_OK);
  FILINFO fi;
  EXPECT_EQ(f_stat("0:/t/multi.bin", &fi), FR_NO_FILE);
  // The expected list has to lose the two removed entries too, or verify_card_tree would look for
  // them.
  tree.erase(std::remove_if(tree.begin(), tree.end(), [](const Entry& e) { return e.path == "multi.bin" || e.path == "d1/empty dir"; }), tree.end());
  EXPECT_EQ(verify_card_tree("0:/t", tree), "");
}

// A file larger than 4 GiB on exFAT (sparse image: the test writes little data).
TEST_F(FatTest, ExfatFileBeyond4GiB) {
  std::string img = tmp_ / "big.img", out;
  make_sparse(img, 6ull << 30);
  VolToPart[0] = {0, 0};
  ASSERT_TRUE(host_disk::attach(0, img.c_str()));
  static BYTE work[4096];
  ASSERT_EQ(f_mkfs("0:", FM_EXFAT, 0, work, sizeof work), FR_OK);
  ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
  FIL f;
  // The position needs more than 32 bits: 4294967296 + 12345 = 4294979641, and a value cut to 32
  // bits would come back as 12345. It is also unaligned, 57 bytes into a sector (12345 = 24 * 512
  // + 57), so the tail starts with a partial sector.
  const FSIZE_t at = (4ull << 30) + 12345;
  ASSERT_EQ(f_open(&f, "0:/huge.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
  // The two parts have different contents, so a tail that landed near the start of the file would
  // show up when the head is read back.
  auto head = content("head", 5000), tail = content("tail", 300000);
  UINT bw;
  ASSERT_EQ(f_write(&f, head.data(), (UINT)head.size(), &bw), FR_OK);
  ASSERT_EQ(f_lseek(&f, at), FR_OK); // grows the file
  EXPECT_EQ(f_tell(&f), at);
  // The size has to grow with the seek itself, before the tail is written. The bytes between head
  // and tail are not defined, so the test doesn't read them.
  EXPECT_EQ(f_size(&f), at);
  ASSERT_EQ(f_write(&f, tail.data(), (UINT)tail.size(), &bw), FR_OK);
  ASSERT_EQ(bw, tail.size());
  ASSERT_EQ(f_close(&f), FR_OK);
  unmount_all();
  EXPECT_EQ(fsck(img, true, &out), "") << out;

  ASSERT_EQ(mount_plain(img), FR_OK);
  FILINFO fi;
  ASSERT_EQ(f_stat("0:/huge.bin", &fi), FR_OK);
  EXPECT_EQ(fi.fsize, at + tail.size());
  ASSERT_EQ(f_open(&f, "0:/huge.bin", FA_READ), FR_OK);
  std::vector<uint8_t> got(head.size());
  UINT br;
  ASSERT_EQ(f_read(&f, got.data(), (UINT)got.size(), &br), FR_OK);
  EXPECT_EQ(got, head);
  ASSERT_EQ(f_lseek(&f, at), FR_OK);
  // Asks for 100 bytes more than the file has left. The read must stop at the end with br equal to
  // the tail's size, after which the buffer is cut to br for the comparison.
  got.assign(tail.size() + 100, 0);
  ASSERT_EQ(f_read(&f, got.data(), (UINT)got.size(), &br), FR_OK);
  ASSERT_EQ(br, tail.size());
  got.resize(br);
  EXPECT_EQ(got, tail);
  EXPECT_TRUE(f_eof(&f));
  f_close(&f);
  // Truncating it back below 4 GiB frees the clusters.
  DWORD before, after;
  FATFS* pfs;
  ASSERT_EQ(f_getfree("0:", &before, &pfs), FR_OK);
  ASSERT_EQ(f_open(&f, "0:/huge.bin", FA_WRITE | FA_READ), FR_OK);
  // f_truncate cuts at the current position, so this seek sets the new size of 1000 bytes.
  ASSERT_EQ(f_lseek(&f, 1000), FR_OK);
  ASSERT_EQ(f_truncate(&f), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  ASSERT_EQ(f_getfree("0:", &after, &pfs), FR_OK);
  // The bound depends on the cluster size f_mkfs picks for 6 GiB. With 32 KiB clusters, 4 GiB / 32
  // KiB = 131072 clusters come back, which is enough; 64 KiB clusters would give back about 65536
  // and fail.
  EXPECT_GT(after, before + 100000);
  unmount_all();
  EXPECT_EQ(fsck(img, true, &out), "") << out;
}

// ---------------------------------------------------------------------------------------------
// The card layout of make-partitions.

TEST_F(FatTest, MakePartitionsLayout) {
  std::string img = tmp_ / "card.img", out;
  const uint64_t card_sectors = 2097152; // 1 GiB
  make_sparse(img, card_sectors * 512);
  ASSERT_TRUE(host_disk::attach(0, img.c_str()));
  // One sector is the smallest work area f_mkfs can use, so both volumes are formatted through a
  // minimal buffer.
  static BYTE work[512];
  // Sizes in sectors: 0x80000 = 524288 sectors is 256 MiB, and the second partition asks for the
  // rest. Zero leaves an entry unused. f_fdisk rounds to whole cylinders, so the results checked
  // below are a little smaller.
  DWORD szt[4] = {0x80000, (DWORD)card_sectors - 0x80000, 0, 0};
  ASSERT_EQ(f_fdisk(0, szt, work), FR_OK);
  // VolToPart keeps its initial contents here: "0:" formats the first partition and "1:" the
  // second.
  ASSERT_EQ(f_mkfs("0:/", FM_EXFAT, 0, work, sizeof work), FR_OK);
  ASSERT_EQ(f_mkfs("1:/", FM_EXFAT, 0, work, sizeof work), FR_OK);
  EXPECT_EQ(host_disk::stats(0).refused_writes, 0u);
  auto mbr = read_bytes(img, 0, 512);
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);
  // 1 GiB: 64 heads, 63 sectors: cylinders of 4032 sectors.
  uint32_t s1 = le(mbr, 446 + 8, 4), n1 = le(mbr, 446 + 12, 4);
  // Table entries are 16 bytes long and begin at byte 446, so the second is at 462. Inside an
  // entry, byte 4 is the type, byte 8 the first sector and byte 12 the number of sectors.
  uint32_t s2 = le(mbr, 462 + 8, 4), n2 = le(mbr, 462 + 12, 4);
  EXPECT_EQ(s1, 63u);
  // 524288 / 4032 rounds down to 130 cylinders, or 524160 sectors. The first track of 63 sectors
  // goes to the partition table, leaving 524097.
  EXPECT_EQ(n1, 130u * 4032 - 63);
  EXPECT_EQ(s2, 130u * 4032);
  // The card has 2097152 / 4032 = 520 whole cylinders. The second partition gets 520 - 130 = 390
  // of them, or 1572480 sectors; the odd sectors at the end of the card stay unused.
  EXPECT_EQ(n2, (uint32_t)(card_sectors / 4032 - 130) * 4032);
  // 0x07 is the partition type that exFAT shares with NTFS.
  EXPECT_EQ(mbr[446 + 4], 0x07);
  EXPECT_EQ(mbr[462 + 4], 0x07);
  EXPECT_EQ(le(mbr, 478 + 12, 4), 0u);
  EXPECT_EQ(le(mbr, 494 + 12, 4), 0u);
  EXPECT_LT((uint64_t)n1 * 512, 0x20100000ull);

  ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
  ASSERT_EQ(f_mount(&fs_[1], "1:", 1), FR_OK);
  EXPECT_EQ(fs_[0].fs_type, FS_EXFAT);
  EXPECT_EQ(fs_[1].fs_type, FS_EXFAT);
  FATFS* pfs;
  DWORD fre;
  ASSERT_EQ(f_getfree("0:/", &fre, &pfs), FR_OK);
  // n_fatent counts FAT entries, and the first two stand for no cluster, hence the - 2. The cast
  // comes first so that the product is taken in 64 bits.
  uint64_t total = (uint64_t)(pfs->n_fatent - 2) * pfs->csize * 512;
  // OldSinglePartitionCard checks the other side of the same limit: its volume 0 has to be larger
  // than this.
  EXPECT_LE(total, 0x200FFFFFull);
  // "1://x" (the storage layer's volume path) and "0:x" name files of their volumes.
  FIL f;
  ASSERT_EQ(f_open(&f, "1://apps_data", FA_WRITE | FA_CREATE_NEW), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  FILINFO fi;
  EXPECT_EQ(f_stat("1:/apps_data", &fi), FR_OK);
  EXPECT_EQ(f_stat("0:/apps_data", &fi), FR_NO_FILE);
  EXPECT_EQ(f_stat("/apps_data", &fi), FR_NO_FILE); // no drive: volume 0
  EXPECT_EQ(f_stat("2:/apps_data", &fi), FR_INVALID_DRIVE);
  unmount_all();
  EXPECT_EQ(host_disk::stats(0).refused_writes, 0u);
  // Partition extraction for fsck.exfat.
  std::string p1 = tmp_ / "p1.img", p2 = tmp_ / "p2.img";
  std::string problem;
  // fsck.exfat expects a volume at the start of a file, so each partition is copied out to its own
  // image. off_t is applied before the multiplication because a product in uint32_t would wrap at
  // 4 GiB.
  ASSERT_TRUE(sparse_copy::extract(img, off_t(s1) * 512, off_t(n1) * 512, p1, &problem)) << problem;
  ASSERT_TRUE(sparse_copy::extract(img, off_t(s2) * 512, off_t(n2) * 512, p2, &problem)) << problem;
  EXPECT_EQ(fsck(p1, true, &out), "") << out;
  EXPECT_EQ(fsck(p2, true, &out), "") << out;
}

// A card with one FAT partition spanning it (the old layout): volume 0 is the whole card's
// file system, volume 1 does not exist.
TEST_F(FatTest, OldSinglePartitionCard) {
  std::string img = tmp_ / "old.img";
  make_sparse(img, 600ull << 20);
  ASSERT_TRUE(host_disk::attach(0, img.c_str()));
  static BYTE work[8192];
  // Values up to 100 are percentages and not sector counts, so 100 gives the whole card to one
  // partition.
  DWORD szt[4] = {100, 0, 0, 0};
  ASSERT_EQ(f_fdisk(0, szt, work), FR_OK);
  ASSERT_EQ(f_mkfs("0:", FM_ANY, 0, work, sizeof work), FR_OK);
  ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
  EXPECT_EQ(fs_[0].fs_type, FS_FAT32);
  FATFS* pfs;
  DWORD fre;
  ASSERT_EQ(f_getfree("0:", &fre, &pfs), FR_OK);
  // The mirror image of the check in MakePartitionsLayout: 600 MiB is 629145600 bytes, which
  // leaves room for the FATs above the limit of 537919487.
  EXPECT_GT((uint64_t)(pfs->n_fatent - 2) * pfs->csize * 512, 0x200FFFFFull);
  // "1:" still stands for partition 2, whose table entry is empty here.
  EXPECT_EQ(f_mount(&fs_[1], "1:", 1), FR_NO_FILESYSTEM);
  auto mbr = read_bytes(img, 0, 512);
  // 0x0C is the partition type of FAT32 with LBA addressing. f_fdisk ran first, before FM_ANY had
  // been settled as FAT32.
  EXPECT_EQ(mbr[446 + 4], 0x0C);
}

// ---------------------------------------------------------------------------------------------
// Semantics the storage layer relies on, on each file system type.

class SemanticsTest : public FatTest, public ::testing::WithParamInterface<OwnFormat> {
 protected:
  void SetUp() override {
    // The base class has to run first: it saves VolToPart, and after the change below it would
    // save the changed entry and restore that.
    FatTest::SetUp();
    img_ = tmp_ / "s.img";
    make_sparse(img_, GetParam().size);
    VolToPart[0] = {0, 0};
    ASSERT_TRUE(host_disk::attach(0, img_.c_str()));
    static BYTE work[4096];
    // A failed ASSERT in SetUp makes gtest skip the test body, so the bodies can count on an
    // empty, mounted volume 0.
    ASSERT_EQ(f_mkfs("0:", GetParam().opt, 0, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
  }
  std::string img_;
};

TEST_P(SemanticsTest, OpenModes) {
  FIL f;
  UINT bw, br;
  char buf[64];
  // The two errors differ by what is missing: FR_NO_FILE for the last part of the path, FR_NO_PATH
  // for a folder on the way. Creating a file doesn't create its folders.
  EXPECT_EQ(f_open(&f, "0:/missing.txt", FA_READ), FR_NO_FILE);
  EXPECT_EQ(f_open(&f, "0:/nodir/x.txt", FA_READ), FR_NO_PATH);
  EXPECT_EQ(f_open(&f, "0:/nodir/x.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_NO_PATH);
  ASSERT_EQ(f_open(&f, "0:/new.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
  ASSERT_EQ(f_write(&f, "hello", 5, &bw), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  EXPECT_EQ(f_open(&f, "0:/new.txt", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
  EXPECT_EQ(f_open(&f, "0:/NEW.TXT", FA_WRITE | FA_CREATE_NEW), FR_EXIST); // case-insensitive
  // Append.
  ASSERT_EQ(f_open(&f, "0:/new.txt", FA_WRITE | FA_OPEN_APPEND), FR_OK);
  // Append mode starts at the end of the five bytes already there, so the next write doesn't
  // overwrite "hello".
  EXPECT_EQ(f_tell(&f), 5u);
  ASSERT_EQ(f_write(&f, " world", 6, &bw), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  ASSERT_EQ(f_open(&f, "0:/new.txt", FA_READ), FR_OK);
  // 64 bytes are asked for and 11 exist: a read that meets the end succeeds and tells the count
  // through br.
  ASSERT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
  EXPECT_EQ(std::string(buf, br), "hello world");
  // A write on a file opened for reading is refused.
  EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_DENIED);
  // Seeking beyond the end for reading stays at the end.
  ASSERT_EQ(f_lseek(&f, 1000), FR_OK);
  EXPECT_EQ(f_tell(&f), 11u);
  EXPECT_TRUE(f_eof(&f));
  ASSERT_EQ(f_close(&f), FR_OK);
  // Open-always keeps, create-always truncates.
  ASSERT_EQ(f_open(&f, "0:/new.txt", FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
  EXPECT_EQ(f_size(&f), 11u);
  // Open-always keeps the content but starts at position 0, so a write would overwrite the
  // beginning; appending takes FA_OPEN_APPEND.
  EXPECT_EQ(f_tell(&f), 0u);
  ASSERT_EQ(f_close(&f), FR_OK);
  ASSERT_EQ(f_open(&f, "0:/new.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
  EXPECT_EQ(f_size(&f), 0u);
  ASSERT_EQ(f_close(&f), FR_OK);
  // Seeking beyond the end for writing grows the file.
  ASSERT_EQ(f_open(&f, "0:/grow.bin", FA_WRITE | FA_READ | FA_CREATE_ALWAYS), FR_OK);
  ASSERT_EQ(f_lseek(&f, 100000), FR_OK);
  // The seek alone sets the size. The three bytes written next go behind the gap and bring it to
  // 100003.
  EXPECT_EQ(f_size(&f), 100000u);
  ASSERT_EQ(f_write(&f, "end", 3, &bw), FR_OK);
  EXPECT_EQ(f_size(&f), 100003u);
  // Truncate at the position.
  ASSERT_EQ(f_lseek(&f, 4000), FR_OK);
  ASSERT_EQ(f_truncate(&f), FR_OK);
  // Whatever lay beyond position 4000 is dropped, including the three bytes at 100000.
  EXPECT_EQ(f_size(&f), 4000u);
  ASSERT_EQ(f_sync(&f), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  FILINFO fi;
  ASSERT_EQ(f_stat("0:/grow.bin", &fi), FR_OK);
  EXPECT_EQ(fi.fsize, 4000u);
  // Fixed time stamp 2024-02-23 00:00:00.
  EXPECT_EQ(fi.fdate, 0x5857);
  // FAT dates pack year, month and day: 0x5857 is year 44 counted from 1980, month 2, day 23. A
  // time of 0 is midnight.
  EXPECT_EQ(fi.ftime, 0);
  // A closed object is refused.
  EXPECT_EQ(f_read(&f, buf, 1, &br), FR_INVALID_OBJECT);
  // A folder is not a file.
  ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
  // The answer depends on the mode: a plain open reports that no such file exists, while a mode
  // that could create one is denied because the name is taken. The root has no name of its own,
  // hence FR_INVALID_NAME.
  EXPECT_EQ(f_open(&f, "0:/dir", FA_READ), FR_NO_FILE);
  EXPECT_EQ(f_open(&f, "0:/dir", FA_WRITE | FA_OPEN_ALWAYS), FR_DENIED);
  EXPECT_EQ(f_open(&f, "0:/", FA_READ), FR_INVALID_NAME);
  unmount_all();
  std::string out;
  EXPECT_EQ(fsck(img_, GetParam().fs_type == FS_EXFAT, &out), "") << out;
}

// The slack after a file's last byte is zeros, whatever the caller's file object held before.
TEST_P(SemanticsTest, SlackAfterTheLastByteIsZeros) {
  FIL f;
  // If the object's old bytes served as a sector buffer without being cleared, the 502 bytes after
  // the ten written ones would reach the image as 0xA5.
  memset(&f, 0xA5, sizeof f);
  UINT bw;
  ASSERT_EQ(f_open(&f, "0:/short.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
  ASSERT_EQ(f_write(&f, "ten bytes!", 10, &bw), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  unmount_all();
  std::ifstream in(img_, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A single 0xA5 may occur by chance in the file system's structures, so a run of 16 is searched
  // for. The search covers the whole image and doesn't need to know where the file lies.
  EXPECT_EQ(image.find(std::string(16, char(0xA5))), std::string::npos);
}

TEST_P(SemanticsTest, NamesAndFolders) {
  FIL f;
  FILINFO fi;
  EXPECT_EQ(f_mkdir("0:/a"), FR_OK);
  EXPECT_EQ(f_mkdir("0:/a"), FR_EXIST);
  EXPECT_EQ(f_mkdir("0:/A"), FR_EXIST);
  EXPECT_EQ(f_mkdir("0:/x/y"), FR_NO_PATH);
  EXPECT_EQ(f_mkdir("0://a//b/"), FR_OK); // repeated and trailing slashes
  EXPECT_EQ(f_stat("0:/a/b", &fi), FR_OK);
  EXPECT_TRUE(fi.fattrib & AM_DIR);
  // The root has no directory entry to report, so f_stat refuses it as it would a malformed name.
  EXPECT_EQ(f_stat("0:/", &fi), FR_INVALID_NAME);
  EXPECT_EQ(f_unlink("0:/a"), FR_DENIED); // not empty
  // Characters that long names may not contain. Creation is tried, so FR_INVALID_NAME has to come
  // from the name check and not from a failed search.
  for (const char* bad : {"0:/a?b", "0:/a*b", "0:/a:b", "0:/a<b", "0:/a|b", "0:/a\"b"}) {
    EXPECT_EQ(f_open(&f, bad, FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME) << bad;
  }
  // Both sides of the limit: 255 characters is the longest name a long file name can hold, and 256
  // must be refused rather than cut.
  std::string n255 = "0:/" + std::string(255, 'n'), n256 = "0:/" + std::string(256, 'n');
  ASSERT_EQ(f_open(&f, n255.c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  EXPECT_EQ(f_open(&f, n256.c_str(), FA_WRITE | FA_CREATE_NEW), FR_INVALID_NAME);
  // Code page 437 names are stored in UTF-16 and come back unchanged.
  const char* cp437 = "0:/Caf\x82 \x9c\x81.txt"; // "Café £ü.txt"
  ASSERT_EQ(f_open(&f, cp437, FA_WRITE | FA_CREATE_NEW), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  // Listing: names as created, rewinding starts again, the end is an empty name.
  DIR d;
  ASSERT_EQ(f_opendir(&d, "0:/"), FR_OK);
  std::vector<std::string> names;
  for (;;) {
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    // The end of a folder is FR_OK with an empty name, so the loop has to test the name; the
    // result code alone would never end it.
    if (!fi.fname[0]) break;
    names.push_back(fi.fname);
  }
  // Reading on after the end has to give the end again, neither an error nor a fresh start.
  ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
  EXPECT_EQ(fi.fname[0], 0);
  ASSERT_EQ(f_rewinddir(&d), FR_OK);
  ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
  EXPECT_EQ(std::string(fi.fname), names.at(0));
  ASSERT_EQ(f_closedir(&d), FR_OK);
  // The order of a listing isn't part of the contract, so both lists are sorted. Folder b is
  // missing from the expected one because it lies inside a.
  std::sort(names.begin(), names.end());
  std::vector<std::string> want = {"Caf\x82 \x9c\x81.txt", "a", std::string(255, 'n')};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
  // f_opendir says FR_NO_PATH both for a missing folder and for a name that belongs to a file,
  // unlike f_stat, which says FR_NO_FILE for a missing name.
  EXPECT_EQ(f_opendir(&d, "0:/nothing"), FR_NO_PATH);
  EXPECT_EQ(f_opendir(&d, n255.c_str()), FR_NO_PATH);
  // Removing.
  EXPECT_EQ(f_unlink("0:/a/b"), FR_OK);
  // This unlink was denied while b was inside; it works now that the folder is empty.
  EXPECT_EQ(f_unlink("0:/a"), FR_OK);
  EXPECT_EQ(f_unlink("0:/a"), FR_NO_FILE);
  EXPECT_EQ(f_unlink(cp437), FR_OK);
  // Free space comes back.
  FATFS* pfs;
  DWORD fre1, fre2;
  ASSERT_EQ(f_getfree("0:", &fre1, &pfs), FR_OK);
  ASSERT_EQ(f_open(&f, "0:/blob", FA_WRITE | FA_CREATE_NEW), FR_OK);
  // A whole number of clusters, so the expected use is exact: 20 clusters for the data. The
  // removed entries left room in the root, so the folder must not grow by a cluster of its own.
  std::vector<uint8_t> blob(20 * cluster_bytes(), 7);
  UINT bw;
  ASSERT_EQ(f_write(&f, blob.data(), (UINT)blob.size(), &bw), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  ASSERT_EQ(f_getfree("0:", &fre2, &pfs), FR_OK);
  EXPECT_EQ(fre1 - fre2, 20u);
  ASSERT_EQ(f_unlink("0:/blob"), FR_OK);
  ASSERT_EQ(f_getfree("0:", &fre2, &pfs), FR_OK);
  // The count must return to its exact starting value, as a lost cluster would show here as a
  // difference of 1.
  EXPECT_EQ(fre1, fre2);
  unmount_all();
  std::string out;
  EXPECT_EQ(fsck(img_, GetParam().fs_type == FS_EXFAT, &out), "") << out;
}

TEST_P(SemanticsTest, FillingTheVolumeEndsInShortWriteNotDamage) {
  FIL f;
  ASSERT_EQ(f_open(&f, "0:/fill", FA_WRITE | FA_CREATE_NEW), FR_OK);
  // The loop below could write 200 MiB in chunks of 1 MiB, while the largest volume of this suite
  // has 40 MiB. It therefore ends by a short write, and the bound stops it if that fails to come.
  std::vector<uint8_t> chunk(1 << 20, 0x5A);
  UINT bw = 0;
  uint64_t total = 0;
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(f_write(&f, chunk.data(), (UINT)chunk.size(), &bw), FR_OK);
    total += bw;
    // A full volume isn't an error code: f_write returns FR_OK with bw below the requested size,
    // possibly 0.
    if (bw < chunk.size()) break;
  }
  EXPECT_LT(bw, chunk.size());
  ASSERT_EQ(f_close(&f), FR_OK);
  DWORD fre;
  FATFS* pfs;
  ASSERT_EQ(f_getfree("0:", &fre, &pfs), FR_OK);
  // The short write must have used up the last cluster, not stopped early.
  EXPECT_EQ(fre, 0u);
  // A folder needs a cluster of its own, so creating one can't work now.
  EXPECT_EQ(f_mkdir("0:/no room"), FR_DENIED);
  ASSERT_EQ(f_unlink("0:/fill"), FR_OK);
  unmount_all();
  std::string out;
  EXPECT_EQ(fsck(img_, GetParam().fs_type == FS_EXFAT, &out), "") << out;
  // Rules out a volume that refused the very first byte and so passed the checks above without
  // being filled.
  EXPECT_GT(total, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Types, SemanticsTest,
    ::testing::Values(OwnFormat{"fat12", FM_FAT, 2 << 20, FS_FAT12},
                      OwnFormat{"fat16", FM_FAT, 24 << 20, FS_FAT16},
                      OwnFormat{"fat32", FM_FAT32, 40 << 20, FS_FAT32},
                      OwnFormat{"exfat", FM_EXFAT, 24 << 20, FS_EXFAT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FatTest, CardThatStopsAnsweringIsNotReady) {
  std::string img = tmp_ / "v.img";
  make_sparse(img, 16 << 20);
  std::string out;
  ASSERT_EQ(sh("mkfs.fat -F 16 -s 1 " + q(img), &out), 0) << out;
  ASSERT_EQ(mount_plain(img), FR_OK);
  FIL f;
  ASSERT_EQ(f_open(&f, "0:/a", FA_WRITE | FA_CREATE_NEW), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  // Opened while the card still answers, so the error below has to come from the write itself.
  ASSERT_EQ(f_open(&f, "0:/a", FA_WRITE), FR_OK);
  host_disk::set_alive(0, false);
  UINT bw;
  EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_NOT_READY);
  FILINFO fi;
  EXPECT_EQ(f_stat("0:/a", &fi), FR_NOT_READY);
  host_disk::set_alive(0, true);
  // No new f_mount is made here: volume 0 must work again by itself once the card is back.
  EXPECT_EQ(f_stat("0:/a", &fi), FR_OK);
  // Option 0 puts off the mount, so this succeeds although there is no second partition; the first
  // access on the next line reports it.
  EXPECT_EQ(f_mount(&fs_[1], "1:", 0), FR_OK);
  EXPECT_EQ(f_stat("1:/a", &fi), FR_NO_FILESYSTEM); // partition 2 absent
}

// ---------------------------------------------------------------------------------------------
// Corrupt and hostile images: errors, never a hang, a crash or a write outside the partition.

struct Corruption {
  const char* name;
  bool exfat;
  // Changes the image; the volume lives at byte offset base.
  std::function<void(const std::string& img, uint64_t base)> apply;
  FRESULT mount; // expected mount result
};

// Offsets inside a FAT16 volume made by mkfs.fat -F 16 -s 1 -R 1 -r 512 -f 2 on 16 MiB.
struct Fat16Layout {
  // Byte offsets from the start of the image, with the partition's own offset already included.
  uint64_t fat, root, data;
  // Sectors taken by one copy of the FAT.
  uint32_t fatsz;
};

// Reads the boot sector fields: reserved sectors at 14, root entries at 17, sectors per FAT at 22.
// With -R 1 and -r 512, the first FAT starts 512 bytes into the volume, the root follows the two
// copies, and the data begins 512 * 32 = 16384 bytes later.
Fat16Layout fat16_layout(const std::string& img, uint64_t base) {
  auto b = read_bytes(img, base, 512);
  uint32_t rsv = le(b, 14, 2), fatsz = le(b, 22, 2), nroot = le(b, 17, 2);
  Fat16Layout l;
  l.fatsz = fatsz;
  l.fat = base + rsv * 512ull;
  l.root = l.fat + 2ull * fatsz * 512;
  l.data = l.root + nroot * 32ull;
  return l;
}

// Finds the short-name entry of name (11 bytes, padded) in the root directory.
uint64_t root_entry(const std::string& img, const Fat16Layout& l, const char* sfn) {
  // The whole root: 512 entries of 32 bytes, matching -r 512 in make_card. sfn is the form stored
  // on disk, as in "A       TXT", with eight characters, three for the extension and no dot.
  auto r = read_bytes(img, l.root, 512 * 32);
  for (size_t o = 0; o < r.size(); o += 32) {
    if (memcmp(&r[o], sfn, 11) == 0) return l.root + o;
  }
  // 0 stands for not found. It can't be a real result, because the card's first sector holds the
  // partition table.
  return 0;
}

// Sets the FAT entry of cluster c in both copies, so the damage is the same whichever copy the
// module reads. Entries are two bytes wide.
void set_fat16(const std::string& img, const Fat16Layout& l, uint32_t c, uint16_t v) {
  std::vector<uint8_t> b(2);
  put_le(b, 0, v, 2);
  write_bytes(img, l.fat + c * 2, b);
  write_bytes(img, l.fat + l.fatsz * 512ull + c * 2, b);
}

// Shared ground for the damage tests. make_card comes first and fills the offsets and tree_; the
// tests then keep a copy of the image, damage one partition, run exercise on it and check that the
// writes stayed inside.
class HostileTest : public FatTest {
 protected:
  // A card: partition 1 a FAT16 volume made by mkfs.fat with files put there by mcopy,
  // partition 2 an exFAT volume made by the module with the same files.
  void make_card() {
    img_ = tmp_ / "card.img";
    make_sparse(img_, 64ull << 20);
    ASSERT_TRUE(host_disk::attach(0, img_.c_str()));
    static BYTE work[4096];
    // 32 << 11 is 65536 sectors, 2048 to the MiB, so 32 MiB; 100 is a percentage, as in
    // OldSinglePartitionCard.
    DWORD szt[4] = {32 << 11, 100, 0, 0};
    ASSERT_EQ(f_fdisk(0, szt, work), FR_OK);
    // f_fdisk rounds to cylinders, so the real offsets and lengths are read back from the table
    // instead of being derived from szt.
    auto mbr = read_bytes(img_, 0, 512);
    p1_ = le(mbr, 446 + 8, 4) * 512ull;
    p1_len_ = le(mbr, 446 + 12, 4) * 512ull;
    p2_ = le(mbr, 462 + 8, 4) * 512ull;
    p2_len_ = le(mbr, 462 + 12, 4) * 512ull;
    ASSERT_EQ(f_mkfs("1:", FM_EXFAT, 0, work, sizeof work), FR_OK);
    // mkfs.fat and mcopy change the same file next, so the module lets go of it first.
    host_disk::detach(0);
    std::string out;
    // Three units meet here: --offset counts sectors, the size at the end counts KiB, and p1_ and
    // p1_len_ are bytes. A partition at byte 32256 becomes --offset 63.
    ASSERT_EQ(sh("mkfs.fat -F 16 -s 1 -R 1 -r 512 -f 2 --offset " + std::to_string(p1_ / 512) + " " + q(img_) + " " + std::to_string(p1_len_ / 1024), &out), 0) << out;
    // The sizes matter to the cases below: with 512-byte clusters, a.txt takes 3000 / 512, rounded
    // up to 6 clusters, and a case damages the sixth.
    tree_ = {{"a.txt", 3000, false}, {"b.txt", 5000, false}, {"sub", 0, true}, {"sub/c.txt", 700, false}};
    write_host_tree(tmp_ / "t", tree_);
    // mtools takes an offset inside an image after "@@", in bytes.
    std::string at = q(img_ + "@@" + std::to_string(p1_));
    ASSERT_EQ(sh("mcopy -i " + at + " " + q(tmp_ / "t/a.txt") + " " + q(tmp_ / "t/b.txt") + " " + q(tmp_ / "t/sub") + " ::/", &out), 0) << out;
    ASSERT_TRUE(host_disk::attach(0, img_.c_str()));
    ASSERT_EQ(f_mount(&fs_[1], "1:", 1), FR_OK);
    ASSERT_EQ(write_card_tree("1:", tree_), FR_OK);
    unmount_all();
  }

  // Everything a service would do on a volume, bounded; never asserts on results.
  void exercise(const char* vol) {
    std::string v = vol;
    // The second round works on what the first one left: b.txt may be gone, the new file and
    // folder may exist, and the files have been stretched.
    for (int round = 0; round < 2; round++) {
      DIR d;
      FILINFO fi;
      if (f_opendir(&d, (v + "/").c_str()) == FR_OK) {
        // The cap ends a listing that goes round in circles. A call that doesn't return would
        // still hang the test, and that is what it watches for.
        for (int i = 0; i < 1000 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]; i++) {
        }
        f_closedir(&d);
      }
      if (f_opendir(&d, (v + "/sub").c_str()) == FR_OK) {
        for (int i = 0; i < 1000 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]; i++) {
        }
        f_closedir(&d);
      }
      for (const auto& e : tree_) {
        if (e.dir) continue;
        FIL f;
        if (f_open(&f, (v + "/" + e.path).c_str(), FA_READ | FA_WRITE) == FR_OK) {
          std::vector<uint8_t> buf(64 * 1024);
          UINT br;
          // At most 64 * 64 KiB = 4 MiB per file, far beyond the real sizes, so a damaged size
          // can't make the reading endless.
          for (int i = 0; i < 64 && f_read(&f, buf.data(), (UINT)buf.size(), &br) == FR_OK && br; i++) {
          }
          // Seeking to 1 MiB in a writable file makes the module follow the chain and allocate
          // clusters from a FAT that may be damaged, where a stray write is most likely. The
          // results are ignored on purpose.
          f_lseek(&f, 1u << 20);
          UINT bw;
          f_write(&f, "x", 1, &bw);
          f_close(&f);
        }
      }
      FIL f;
      if (f_open(&f, (v + "/new file.txt").c_str(), FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        std::vector<uint8_t> buf(20000, 1);
        UINT bw;
        f_write(&f, buf.data(), (UINT)buf.size(), &bw);
        f_close(&f);
      }
      f_mkdir((v + "/new dir").c_str());
      // Removing a file frees its chain, so a damaged chain is followed here for writing as well.
      f_unlink((v + "/b.txt").c_str());
      DWORD fre;
      FATFS* pfs;
      f_getfree(vol, &fre, &pfs);
      char label[34];
      f_getlabel(vol, label, nullptr);
    }
  }

  std::string img_;
  // Bytes from the start of the card; host_disk's write fence takes sectors, hence the divisions
  // by 512 at its calls.
  uint64_t p1_ = 0, p1_len_ = 0, p2_ = 0, p2_len_ = 0;
  std::vector<Entry> tree_;
};

TEST_F(HostileTest, CorruptionsAnswerErrorsAndTheRestStaysUsable) {
  make_card();
  // The whole 64 MiB card is kept in memory, so each case can start from the same undamaged image.
  std::vector<uint8_t> pristine = read_bytes(img_, 0, 64 << 20);
  struct Case {
    const char* name;
    std::function<void()> apply;
    FRESULT want_mount;
    // Runs if the mount was meant to succeed; cases that expect a mount error leave it empty.
    std::function<void()> expect;
  };
  // Taken from the undamaged image. The offsets stay valid because each case restores that image
  // before changing it.
  auto l = fat16_layout(img_, p1_);
  // Bytes 26 and 27 of a directory entry hold the first cluster, which is all that FAT16 needs.
  auto first_cluster = [&](const char* sfn) {
    uint64_t e = root_entry(img_, l, sfn);
    return le(read_bytes(img_, e, 32), 26, 2);
  };
  std::vector<Case> cases = {
      {"cluster chain loop in a file",
       [&] {
         // mcopy filled a fresh volume, so a.txt has consecutive clusters c to c + 5. The last one
         // should carry the end mark; pointing it at c makes the chain endless.
         uint32_t c = first_cluster("A       TXT");
         set_fat16(img_, l, c + 5, (uint16_t)c); // a.txt's sixth cluster points back at its first
       },
       FR_OK,
       [&] {
         FIL f;
         ASSERT_EQ(f_open(&f, "0:/a.txt", FA_READ), FR_OK);
         std::vector<uint8_t> buf(3000);
         UINT br;
         // Five clusters hold 2560 bytes, so the 3000 bytes end inside the sixth and the looping
         // link isn't needed for the data.
         f_read(&f, buf.data(), 3000, &br); // bounded by the size
         f_close(&f);
         EXPECT_EQ(verify_card_tree("0:", {{"b.txt", 5000, false}, {"sub/c.txt", 700, false}}), "");
       }},
      {"cluster chain loop in a folder",
       [&] {
         uint32_t c = first_cluster("SUB        ");
         // The folder's single cluster now names itself as its successor.
         set_fat16(img_, l, c, (uint16_t)c);
       },
       FR_OK,
       [&] {
         DIR d;
         FILINFO fi;
         FRESULT r = f_opendir(&d, "0:/sub");
         if (r == FR_OK) {
           int n = 0;
           while ((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0] && n < 100000) n++;
           // Fails if the listing ran into its cap, which means that the loop was followed without
           // end.
           EXPECT_LT(n, 100000);
         }
         FRESULT rs = f_stat("0:/sub/nothing", &fi);
         // Both answers are right: the search may stop at the folder's end marker and find
         // nothing, or follow the chain and notice the loop.
         EXPECT_TRUE(rs == FR_INT_ERR || rs == FR_NO_FILE) << rs;
         FRESULT rm = f_mkdir("0:/sub/x"); // the loop starts after the folder's end marker
         EXPECT_TRUE(rm == FR_OK || rm == FR_INT_ERR) << rm;
         EXPECT_EQ(verify_card_tree("0:", {{"a.txt", 3000, false}, {"b.txt", 5000, false}}), "");
       }},
      {"file size beyond the volume",
       [&] {
         uint64_t e = root_entry(img_, l, "A       TXT");
         std::vector<uint8_t> v(4);
         // 4294967040 bytes, just short of 4 GiB, on a 32 MiB partition. The size field is at byte
         // 28 of the entry.
         put_le(v, 0, 0xFFFFFF00u, 4);
         write_bytes(img_, e + 28, v);
       },
       FR_OK,
       [&] {
         FIL f;
         EXPECT_EQ(f_open(&f, "0:/a.txt", FA_READ), FR_INT_ERR);
         EXPECT_EQ(f_open(&f, "0:/a.txt", FA_WRITE), FR_INT_ERR);
         EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT); // a failed open leaves nothing to close
         EXPECT_EQ(verify_card_tree("0:", {{"b.txt", 5000, false}}), "");
       }},
      {"entry pointing outside the volume",
       [&] {
         uint64_t e = root_entry(img_, l, "B       TXT");
         std::vector<uint8_t> v(2);
         // 0xFFF0 is cluster 65520. A partition of at most 65536 sectors loses about 250 to each
         // FAT and 32 to the root, so its highest cluster number is well below that.
         put_le(v, 0, 0xFFF0, 2);
         write_bytes(img_, e + 26, v);
       },
       FR_OK,
       [&] {
         FIL f;
         EXPECT_EQ(f_open(&f, "0:/b.txt", FA_READ), FR_INT_ERR);
         // Removal must be refused as well, since freeing the chain would change a FAT entry for a
         // cluster that doesn't exist.
         EXPECT_EQ(f_unlink("0:/b.txt"), FR_INT_ERR);
         EXPECT_EQ(verify_card_tree("0:", {{"a.txt", 3000, false}, {"sub/c.txt", 700, false}}), "");
       }},
      {"folder entry pointing outside the volume",
       [&] {
         uint64_t e = root_entry(img_, l, "SUB        ");
         std::vector<uint8_t> v(2);
         put_le(v, 0, 0xFFF0, 2);
         write_bytes(img_, e + 26, v);
       },
       FR_OK,
       [&] {
         DIR d;
         // The bad cluster has to be caught on opening the folder, before sectors outside the
         // volume are read as directory entries.
         EXPECT_EQ(f_opendir(&d, "0:/sub"), FR_INT_ERR);
         EXPECT_EQ(verify_card_tree("0:", {{"a.txt", 3000, false}}), "");
       }},
      {"bad boot sector: 1024-byte sectors",
       [&] { write_bytes(img_, p1_ + 11, {0x00, 0x04}); },
       FR_NO_FILESYSTEM,
       [&] {}},
      {"bad boot sector: no signature",
       [&] { write_bytes(img_, p1_ + 510, {0, 0}); },
       FR_NO_FILESYSTEM,
       [&] {}},
      {"bad boot sector: more sectors than the partition",
       [&] {
         std::vector<uint8_t> v(4);
         // The 16-bit sector count at 19 goes first when it isn't zero, so it is cleared to make
         // the 32-bit count at 32 take effect.
         write_bytes(img_, p1_ + 19, {0, 0});
         put_le(v, 0, (p1_len_ / 512) * 4, 4);
         write_bytes(img_, p1_ + 32, v);
       },
       FR_NO_FILESYSTEM,
       [&] {}},
      {"bad boot sector: zero sectors per cluster",
       [&] { write_bytes(img_, p1_ + 13, {0}); },
       FR_NO_FILESYSTEM,
       [&] {}},
      {"partition beyond the card",
       [&] {
         std::vector<uint8_t> v(4);
         // The table entry claims 2147483647 sectors, close to 1 TiB, on a 64 MiB card. The volume
         // itself is left as it was.
         put_le(v, 0, 0x7FFFFFFF, 4);
         write_bytes(img_, 446 + 12, v);
       },
       FR_NO_FILESYSTEM,
       [&] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: restore and damage while the image is detached, then attach, set the
    // fence, and mount last, so that even writes made by the mount are counted.
    write_bytes(img_, 0, pristine);
    c.apply();
    ASSERT_TRUE(host_disk::attach(0, img_.c_str()));
    host_disk::set_write_fence(0, p1_ / 512, p1_len_ / 512);
    EXPECT_EQ(f_mount(&fs_[0], "0:", 1), c.want_mount);
    if (c.want_mount == FR_OK) {
      // A failed ASSERT inside expect leaves just that function, so exercise and the checks of the
      // other partition still run.
      c.expect();
      exercise("0:");
    }
    // Nothing was written outside partition 1; partition 2 is untouched and usable.
    EXPECT_EQ(host_disk::stats(0).refused_writes, 0u);
    // Read the count first, then reset the fence, because the next steps work outside partition 1.
    host_disk::set_write_fence(0, 0, 0);
    ASSERT_EQ(f_mount(&fs_[1], "1:", 1), FR_OK);
    EXPECT_EQ(verify_card_tree("1:", tree_), "");
    unmount_all();
  }
}

TEST_F(HostileTest, ExfatCorruptions) {
  make_card();
  std::vector<uint8_t> pristine = read_bytes(img_, 0, 64 << 20);
  auto boot = read_bytes(img_, p2_, 512);
  // Boot sector fields used here: start of the FAT at 80, start of the cluster heap at 88 and
  // first cluster of the root at 96, with both starts in sectors from the beginning of the volume.
  uint64_t heap = p2_ + le(boot, 88, 4) * 512ull;
  // Byte 109 is a power of two: a value of 3 means 8 sectors, or 4096 bytes.
  uint32_t cb = (1u << boot[109]) * 512;
  uint32_t root = le(boot, 96, 4);
  uint64_t fat = p2_ + le(boot, 80, 4) * 512ull;
  // Clusters are numbered from 2, so cluster 5 lies three clusters into the heap.
  uint64_t root_ofs = heap + (root - 2ull) * cb;
  auto rootdir = read_bytes(img_, root_ofs, cb);
  // Finds a file's entry set in the root's first cluster. A set here is three entries of 32 bytes:
  // the file entry, marked 0x85, the stream entry with the name length in its byte 3, and one name
  // entry with the UTF-16 characters from byte 2. A name entry holds 15 characters, enough for
  // these names; for plain ASCII, comparing the low bytes will do.
  auto find_set = [&](const char* ascii) -> size_t {
    for (size_t o = 0; o + 96 <= rootdir.size(); o += 32) {
      if (rootdir[o] != 0x85) continue;
      size_t n = strlen(ascii);
      if (rootdir[o + 35] != n) continue;
      bool ok = true;
      for (size_t i = 0; i < n && ok; i++) ok = rootdir[o + 64 + 2 + i * 2] == (uint8_t)ascii[i];
      if (ok) return o;
    }
    // 0 would be a valid offset into the directory, so the largest value stands for not found.
    return SIZE_MAX;
  };
  size_t a = find_set("a.txt"), b = find_set("b.txt"), sub = find_set("sub");
  ASSERT_NE(a, SIZE_MAX);
  ASSERT_NE(b, SIZE_MAX);
  ASSERT_NE(sub, SIZE_MAX);
  struct Case {
    const char* name;
    std::function<void()> apply;
    FRESULT want_mount;
    std::function<void()> expect;
  };
  std::vector<Case> cases = {
      {"entry set checksum wrong",
       [&] { write_bytes(img_, root_ofs + a + 2, {0x12, 0x34}); },
       FR_OK,
       [&] {
         FILINFO fi;
         // A set whose checksum doesn't match counts as absent, so the answer is a missing file
         // and not an internal error.
         EXPECT_EQ(f_stat("1:/a.txt", &fi), FR_NO_FILE);
         EXPECT_EQ(verify_card_tree("1:", {{"b.txt", 5000, false}, {"sub/c.txt", 700, false}}), "");
       }},
      {"stream cluster outside the volume (entry checksum fixed)",
       [&] {
         auto set = read_bytes(img_, root_ofs + b, 96);
         // Byte 20 of the stream entry, the second of the set, is the first cluster; the new value
         // is far beyond the heap.
         put_le(set, 32 + 20, 0x7FFFFFF0u, 4);
         // The checksum is made anew, or the set would be skipped as in the case above and the
         // cluster number never looked at. Each step rotates the sum right by one bit and adds a
         // byte, so a sum of 1 and a byte of 0 give 0x8000. Bytes 2 and 3 hold the checksum itself
         // and are left out.
         uint16_t s = 0;
         for (int i = 0; i < 96; i++) {
           if (i == 2 || i == 3) continue;
           s = (uint16_t)(((s & 1) ? 0x8000 : 0) + (s >> 1) + set[i]);
         }
         put_le(set, 2, s, 2);
         write_bytes(img_, root_ofs + b, set);
       },
       FR_OK,
       [&] {
         FIL f;
         EXPECT_EQ(f_open(&f, "1:/b.txt", FA_READ), FR_INT_ERR);
         EXPECT_EQ(verify_card_tree("1:", {{"a.txt", 3000, false}, {"sub/c.txt", 700, false}}), "");
       }},
      {"root directory chain loop",
       [&] {
         std::vector<uint8_t> v(4);
         // exFAT has four-byte FAT entries; the root's first cluster becomes its own successor.
         put_le(v, 0, root, 4);
         write_bytes(img_, fat + root * 4ull, v);
       },
       FR_OK,
       [&] {
         FILINFO fi;
         FRESULT r = f_stat("1:/nothing", &fi);
         EXPECT_TRUE(r == FR_INT_ERR || r == FR_NO_FILE) << r;
       }},
      {"bad boot sector: cluster heap beyond the volume",
       [&] {
         std::vector<uint8_t> v(4);
         // 16777215 clusters, more than the partition has sectors.
         put_le(v, 0, 0xFFFFFF, 4);
         write_bytes(img_, p2_ + 92, v);
       },
       FR_NO_FILESYSTEM,
       [&] {}},
      {"bad boot sector: 4096-byte sectors",
       [&] { write_bytes(img_, p2_ + 108, {12}); },
       FR_NO_FILESYSTEM,
       [&] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(img_, 0, pristine);
    c.apply();
    ASSERT_TRUE(host_disk::attach(0, img_.c_str()));
    // The roles are swapped against the FAT16 test: partition 2 is damaged and fenced, and volume
    // 0 has to come through unchanged.
    host_disk::set_write_fence(0, p2_ / 512, p2_len_ / 512);
    EXPECT_EQ(f_mount(&fs_[1], "1:", 1), c.want_mount);
    if (c.want_mount == FR_OK) {
      c.expect();
      exercise("1:");
    }
    EXPECT_EQ(host_disk::stats(0).refused_writes, 0u);
    host_disk::set_write_fence(0, 0, 0);
    ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
    EXPECT_EQ(verify_card_tree("0:", tree_), "");
    unmount_all();
  }
}

// Random damage to the structures of each volume: every request ends, nothing is written
// outside the damaged partition.
TEST_F(HostileTest, RandomDamageNeverHangsNorWritesOutside) {
  make_card();
  std::vector<uint8_t> pristine = read_bytes(img_, 0, 64 << 20);
  // A fixed start value gives the same damage on each run, so a failing iteration can be repeated.
  // It must not be 0, because this generator would then return 0 for ever.
  uint32_t x = 12345;
  auto rnd = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int iter = 0; iter < 60; iter++) {
    // Even rounds damage the FAT16 volume and odd rounds the exFAT one, 30 times each.
    int vol = iter % 2;
    uint64_t base = vol ? p2_ : p1_, len = vol ? p2_len_ : p1_len_;
    // Restoring the volume about to be damaged is enough. The other may still carry damage from
    // the round before, but it isn't mounted in this one.
    write_bytes(img_, base, std::vector<uint8_t>(pristine.begin() + (long)base, pristine.begin() + (long)(base + len)));
    // Damage within the first 160 KiB of the volume: boot sector, FATs, bitmap, directories.
    for (int k = 0; k < 40; k++) {
      uint64_t o = base + rnd() % std::min<uint64_t>(len, 160 * 1024);
      write_bytes(img_, o, {(uint8_t)rnd()});
    }
    ASSERT_TRUE(host_disk::attach(0, img_.c_str()));
    host_disk::set_write_fence(0, base / 512, len / 512);
    const char* v = vol ? "1:" : "0:";
    // A refused mount is a fair answer to random damage, so its result isn't checked; if it
    // succeeds, the volume has to survive exercise.
    if (f_mount(&fs_[vol], v, 1) == FR_OK) exercise(v);
    EXPECT_EQ(host_disk::stats(0).refused_writes, 0u) << iter;
    unmount_all();
  }
}

// ---------------------------------------------------------------------------------------------
// The card tool end to end.

TEST_F(FatTest, CardToolCreatePutGetCheck) {
  std::string card = CARD_TOOL, img = tmp_ / "c.img", out;
  ASSERT_EQ(sh(card + " create " + q(img) + " --size 320M --fs fat32", &out), 0) << out;
  // The tool chooses the cluster size itself, so the tree is built for a fixed 512 bytes.
  auto tree = standard_tree(512);
  write_host_tree(tmp_ / "in", tree);
  ASSERT_EQ(sh(card + " put " + q(img) + " ext " + q(tmp_ / "in") + " /in", &out), 0) << out;
  ASSERT_EQ(sh(card + " get " + q(img) + " ext /in " + q(tmp_ / "back"), &out), 0) << out;
  EXPECT_EQ(verify_host_tree(tmp_ / "back", tree), "");
  ASSERT_EQ(sh(card + " check " + q(img), &out), 0) << out;
  ASSERT_EQ(sh(card + " ls " + q(img) + " ext /in -r", &out), 0) << out;
  EXPECT_NE(out.find("deeper folder/"), std::string::npos) << out;
  // mtools reads the main volume in place.
  auto mbr = read_bytes(img, 0, 512);
  // Start of the second partition from the table; the tool's "ext" volume is found there, so mcopy
  // sees the files that put has stored.
  uint64_t p2 = le(mbr, 462 + 8, 4) * 512ull;
  ASSERT_EQ(sh("mcopy -s -i " + q(img + "@@" + std::to_string(p2)) + " ::/in " + q(tmp_ / "m"), &out), 0) << out;
  EXPECT_EQ(verify_host_tree(tmp_ / "m", tree), "");
  // exFAT card as make-partitions does.
  std::string img2 = tmp_ / "x.img";
  ASSERT_EQ(sh(card + " create " + q(img2) + " --size 300M", &out), 0) << out;
  ASSERT_EQ(sh(card + " put " + q(img2) + " ext " + q(tmp_ / "in") + " /in", &out), 0) << out;
  ASSERT_EQ(sh(card + " check " + q(img2), &out), 0) << out;
  // A broken volume fails the check.
  write_bytes(img2, le(read_bytes(img2, 0, 512), 462 + 8, 4) * 512ull + 11 * 512 + 8, {1, 2, 3});
  // The damage is in sector 11 of the exFAT volume, which holds the checksum of the boot sectors
  // before it, so the stored value no longer matches.
  EXPECT_NE(sh(card + " check " + q(img2) + " ext", &out), 0) << out;
}

} // namespace
