// Corrupt cards: the service answers errors, never hangs or crashes, the rest of the card stays
// usable, and no write lands outside the main volume's partition.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/unit/storage/storage_fixture.h"

using namespace storage_test;
using storage_device::DeviceBuffer;

namespace {

// Patches FAT32 structures of partition 2 in place.
class Fat32Patch {
public:
    // Loads the volume's layout from its boot sector once; all later offsets derive from these
    // fields. The other methods assume 512-byte sectors and a FAT32 volume at the given byte
    // offset.
    Fat32Patch(const std::string& image, uint64_t offset) : file_(image, std::ios::binary | std::ios::in | std::ios::out), base_(offset) {
        uint8_t bpb[512];
        read(base_, bpb, sizeof(bpb));
        reserved_ = u16(bpb + 14);
        fats_ = bpb[16];
        fat_size_ = u32(bpb + 36);
        per_cluster_ = bpb[13];
        root_ = u32(bpb + 44);
    }
    // Offset of the root directory entry with this 8.3 name ("NAME    EXT").
    uint64_t entry(const char* short_name) {
        uint64_t at = cluster_offset(root_);
        // Searches just the first cluster of the root directory: a 512-byte sector holds 16
        // entries of 32 bytes, so one sector per cluster means 16 entries. A name beyond that
        // counts as missing, which records a test failure and returns 0.
        for(uint32_t i = 0; i < 16 * per_cluster_; i++, at += 32) {
            uint8_t e[32];
            read(at, e, 32);
            if(memcmp(e, short_name, 11) == 0) return at;
        }
        ADD_FAILURE() << "no entry " << short_name;
        return 0;
    }
    uint32_t first_cluster(uint64_t entry_at) {
        uint8_t e[32];
        read(entry_at, e, 32);
        // The entry stores the cluster number in two separate halves, the low one at byte 26 and
        // the high one at byte 20.
        return u16(e + 26) | u16(e + 20) << 16;
    }
    void set_first_cluster(uint64_t entry_at, uint32_t cluster) {
        write16(entry_at + 26, cluster & 0xFFFF);
        write16(entry_at + 20, cluster >> 16);
    }
    void set_size(uint64_t entry_at, uint32_t size) { write32(entry_at + 28, size); }
    void set_fat(uint32_t cluster, uint32_t value) {
        // Writes the same value to each copy of the FAT, so they agree whichever one is read. With
        // 32 reserved sectors, cluster 5 sits at byte 32 * 512 + 5 * 4 = 16404 of the volume in
        // the first copy.
        for(uint32_t i = 0; i < fats_; i++) write32(base_ + (reserved_ + (uint64_t)i * fat_size_) * 512 + cluster * 4ull, value);
    }

private:
    // Returning unsigned lets u32 shift the upper half by 16 without overflowing a signed int.
    static uint32_t u16(const uint8_t* p) { return p[0] | p[1] << 8; }
    static uint32_t u32(const uint8_t* p) { return u16(p) | u16(p + 2) << 16; }
    uint64_t cluster_offset(uint32_t cluster) {
        // Data clusters are numbered from 2, so cluster 2 is the first one after the reserved
        // sectors and all FAT copies. Calling this with 0 or 1 would wrap around.
        return base_ + (reserved_ + (uint64_t)fats_ * fat_size_ + (uint64_t)(cluster - 2) * per_cluster_) * 512;
    }
    void read(uint64_t at, uint8_t* data, size_t size) {
        // Reads and writes share one stream, and a file stream needs a seek when switching between
        // them; each access here does its own.
        file_.seekg((std::streamoff)at);
        file_.read((char*)data, (std::streamsize)size);
    }
    void write16(uint64_t at, uint32_t v) {
        uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
        file_.seekp((std::streamoff)at);
        file_.write((char*)b, 2);
    }
    void write32(uint64_t at, uint32_t v) {
        write16(at, v & 0xFFFF);
        write16(at + 2, v >> 16);
    }
    std::fstream file_;
    uint64_t base_;
    uint32_t reserved_, fats_, fat_size_, per_cluster_, root_;
};

std::string region(const std::string& image, uint64_t offset, uint64_t size) {
    std::ifstream in(image, std::ios::binary);
    in.seekg((std::streamoff)offset);
    // Zero-filled first, so bytes past the end of the image read as zeros.
    std::string data(size, 0);
    in.read(data.data(), (std::streamsize)size);
    return data;
}

}  // namespace

class StorageHostileTest : public CardTest {};

TEST_F(StorageHostileTest, BrokenEntriesAnswerErrorsAndTheRestStaysUsable) {
    for(const char* name : {"loop.bin", "far.bin", "huge.bin", "good.txt"}) {
        // The first letter is the seed, so each file has its own contents, and those of good.txt
        // can be regenerated later from 'g'. At one sector per cluster, each file takes four
        // clusters.
        storage_card::write_host_file(dir_.file(name), storage_card::pattern(4 * 512, name[0]));
        ASSERT_EQ(storage_card::mtools_put(image(), kMain, dir_.file(name), std::string("/") + name), 0);
    }
    {
        // The block closes the patch's stream, which flushes its buffered writes into the image
        // before the device boots from it.
        Fat32Patch patch(image(), storage_card::partition_offset(image(), kMain));
        uint32_t loop = patch.first_cluster(patch.entry("LOOP    BIN"));
        patch.set_fat(loop + 2, loop);  // the third cluster leads back to the first
        // The real data is 2048 bytes. Claiming 100000 asks for 196 clusters, which sends a reader
        // that trusts the size round the loop many times.
        patch.set_size(patch.entry("LOOP    BIN"), 100000);
        // Far past the last cluster of a 48 MiB volume, yet below the end-of-chain values that
        // start at 0x0FFFFFF8, so it looks like an ordinary link.
        patch.set_first_cluster(patch.entry("FAR     BIN"), 0x0FFFFF00);
        patch.set_size(patch.entry("HUGE    BIN"), 0xFFFFFFFF);
    }
    auto result = storage_device::run([](Storage* storage) {
        // Twice the size claimed by loop.bin, so even a read that follows the loop to the claimed
        // end comes up short.
        DeviceBuffer buffer(200000);
        for(const char* path : {"/ext/loop.bin", "/ext/far.bin", "/ext/huge.bin"}) {
            SCOPED_TRACE(path);
            File* file = storage_file_alloc(storage);
            // Refusing to open a broken file is as acceptable as a short read, so a failed open
            // isn't a test failure.
            if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
                size_t n = storage_file_read(file, buffer.data(), buffer.size());
                EXPECT_LT(n, buffer.size());
                FS_Error error = storage_file_get_error(file);
                EXPECT_TRUE(error == FSE_INTERNAL || error == FSE_NOT_EXIST || error == FSE_OK) << (int)error;
            }
            storage_file_free(file);
        }
        DeviceBuffer good(4 * 512);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/good.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_read(file, good.data(), good.size()), good.size());
        EXPECT_EQ(good.bytes(), storage_card::pattern(4 * 512, 'g'));
        storage_file_free(file);
        // Creating a file after the broken reads shows that the volume still accepts writes.
        file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/new.bin", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_write(file, buffer.data(), 10000), 10000u);
        storage_file_free(file);
    });
    EXPECT_EQ(result.stop, sim::Stop::Idle) << result.crash_message;
}

TEST_F(StorageHostileTest, FillingTheMainVolumeStaysInsideItsPartition) {
    const std::string image_path = image();
    uint64_t main_start = storage_card::partition_offset(image_path, kMain);
    uint64_t main_end = main_start + storage_card::partition_size(image_path, kMain);
    std::string before_main = region(image_path, 0, main_start);
    // This is the whole 1 MiB third partition, which ends exactly at the end of the image. It has
    // no file system, so a change there can only come from a stray write.
    std::string after_main = region(image_path, main_end, 1024 * 1024);
    auto result = storage_device::run([](Storage* storage) {
        DeviceBuffer chunk(storage_card::pattern(60000, 3));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/fill.bin", FSAM_WRITE, FSOM_CREATE_NEW));
        size_t total = 0;
        for(;;) {
            size_t n = storage_file_write(file, chunk.data(), chunk.size());
            total += n;
            // The first short write is the only way out of the loop.
            if(n < chunk.size()) break;
        }
        EXPECT_EQ(storage_file_get_error(file), FSE_OK);  // a full volume is a short write
        // A lower bound well under 48 MiB leaves room for file system overhead but catches a write
        // that stops early.
        EXPECT_GT(total, 40u * 1024 * 1024);
        storage_file_free(file);
        // Starts nonzero, so a call that leaves it untouched fails the check below.
        uint64_t free_space = 1;
        EXPECT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_space), FSE_OK);
        EXPECT_EQ(free_space, 0u);
    });
    expect_clean(result);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of binary data.
    EXPECT_TRUE(region(image_path, 0, main_start) == before_main);
    EXPECT_TRUE(region(image_path, main_end, 1024 * 1024) == after_main);
    EXPECT_EQ(storage_card::fsck(image_path, kMain, storage_card::Fs::Fat32), 0);
}
