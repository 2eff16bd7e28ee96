// The start-up mount policy: which volumes come up for which card, and the line each failure
// leaves in the log.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/unit/storage/storage_fixture.h"

using namespace storage_test;
using storage_card::Fs;
using storage_device::contains;
using storage_device::DeviceBuffer;

namespace {

// What a FAT32 boot sector at `offset` says the volume's data area holds, in MiB.
uint64_t fat32_data_mib(const std::string& image, uint64_t offset) {
    uint8_t bpb[512];
    std::ifstream in(image, std::ios::binary);
    in.seekg((std::streamoff)offset);
    in.read((char*)bpb, sizeof(bpb));
    auto u16 = [&](int at) { return (uint32_t)(bpb[at] | bpb[at + 1] << 8); };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    uint32_t per_cluster = bpb[13];
    // Sectors left for data: the total at 32, less the reserved sectors at 14, less the FATs,
    // whose count is at 16 and whose size in sectors is at 36.
    uint64_t data = u32(32) - u16(14) - (uint64_t)bpb[16] * u32(36);
    // Sectors that do not fill a whole cluster are dropped before the conversion. With 8 sectors
    // per cluster, 100003 data sectors count as 100000, which is 51200000 bytes, and the shift
    // rounds that down to 48 MiB.
    return data / per_cluster * per_cluster * 512 >> 20;
}

}  // namespace

// GoogleTest builds a new fixture object per test, so each test has its own directory. image()
// names the same file at each call, and a test that makes several cards reuses that path.
class StorageStartupTest : public ::testing::Test {
protected:
    std::string image() const { return dir_.file("card.img"); }
    storage_card::TempDir dir_;
};

TEST_F(StorageStartupTest, GoodCardMountsBothVolumesWithoutErrorLines) {
    for(Fs main_fs : {Fs::Fat32, Fs::Exfat}) {
        storage_card::make_card(image(), {{8, Fs::Fat16}, {48, main_fs}});
        storage_device::insert_card(image());
        auto result = storage_device::run([](Storage* storage) {
            EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
            EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        });
        expect_clean(result);
        for(const char* line : {"Storage bsp init failed", "Backup mount failed", "Backup partition is too big",
                                "External mount failed"}) {
            EXPECT_FALSE(contains(result.log, line)) << result.log;
        }
    }
}

// Each failure ends the policy at its step and leaves the volumes after it unmounted.
TEST_F(StorageStartupTest, EachFailureLogsItsLine) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;  // empty: no card
        std::string line;
        FS_Error backup;
        FS_Error main;
    };
    // The backup volume comes first, so a fault there leaves both volumes not ready, while a fault
    // on partition 2 leaves /bkp usable. The line for the oversized partition stops before the
    // number, which depends on how the image was formatted.
    const std::vector<Case> cases = {
        {"no card", nullptr, "Storage bsp init failed: 1", FSE_NOT_READY, FSE_NOT_READY},
        {"no file system on partition 1",
         [](const std::string& image) { storage_card::make_card(image, {{8, Fs::None}, {48, Fs::Fat32}}); },
         "Backup mount failed: not ready", FSE_NOT_READY, FSE_NOT_READY},
        {"one partition over the card",
         [](const std::string& image) { storage_card::make_card(image, {{600, Fs::Fat32}}); },
         "Backup partition is too big, probably old partition table, size: ", FSE_NOT_READY, FSE_NOT_READY},
        {"no file system on partition 2",
         [](const std::string& image) { storage_card::make_card(image, {{8, Fs::Fat16}, {48, Fs::None}}); },
         "External mount failed: not ready", FSE_OK, FSE_NOT_READY},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if(c.make) c.make(image());
        storage_device::insert_card(c.make ? image() : std::string());
        // Variables of static duration can be used in a lambda without captures. They are assigned
        // in separate statements because an initialiser would run once and keep the first case's
        // values for the later ones.
        static FS_Error expected_backup, expected_main;
        expected_backup = c.backup;
        expected_main = c.main;
        auto result = storage_device::run([](Storage* storage) {
            EXPECT_EQ(storage_sd_status(storage, "/bkp"), expected_backup);
            EXPECT_EQ(storage_sd_status(storage, "/ext"), expected_main);
        });
        expect_clean(result);
        EXPECT_TRUE(contains(result.log, c.line)) << result.log;
        EXPECT_TRUE(contains(result.log, "Storage")) << result.log;
        // The expected size is computed from the image's own boot sector and joined to the line.
        // The search above would accept a wrong number.
        if(c.line.find("too big") != std::string::npos) {
            uint64_t mib = fat32_data_mib(image(), storage_card::partition_offset(image(), 1));
            EXPECT_TRUE(contains(result.log, c.line + std::to_string(mib) + "MiB")) << result.log << mib;
        }
    }
}

// A volume without partition table is not a card of this device: volume 0 asks for partition 1.
TEST_F(StorageStartupTest, CardWithoutPartitionTableMountsNothing) {
    storage_card::make_superfloppy(image(), 64);
    storage_device::insert_card(image());
    auto result = storage_device::run([](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
    });
    expect_clean(result);
    EXPECT_TRUE(contains(result.log, "Backup mount failed: not ready")) << result.log;
}

namespace {

// Little-endian fields of an image, read and written in place.
struct ImageBytes {
    explicit ImageBytes(const std::string& path) : io(path, std::ios::binary | std::ios::in | std::ios::out) {}
    // Builds the value from the highest byte down: bytes 34 12 with n = 2 give 0x1234. n must not
    // exceed 4, the size of the buffer.
    uint32_t get(uint64_t at, int n) {
        uint8_t b[4] = {};
        io.seekg((std::streamoff)at);
        io.read((char*)b, n);
        uint32_t v = 0;
        for(int i = n - 1; i >= 0; i--) v = v << 8 | b[i];
        return v;
    }
    // Writes the low n bytes of v, with n at most 4. The seek before each transfer also matters to
    // the stream, which needs a repositioning between a read and a following write.
    void put(uint64_t at, uint32_t v, int n) {
        uint8_t b[4];
        for(int i = 0; i < n; i++) b[i] = (uint8_t)(v >> (8 * i));
        io.seekp((std::streamoff)at);
        io.write((const char*)b, n);
    }
    // Writes may stay buffered until the stream closes, which happens when the object is
    // destroyed; another program should open the image after that.
    std::fstream io;
};

// What an unclean stop leaves on the main volume: its dirty flag set and a lost cluster (marked
// in use, owned by nothing), near the end of the volume.
void leave_unclean(const std::string& image, Fs fs) {
    uint64_t base = storage_card::partition_offset(image, 2);
    ImageBytes b(image);
    if(fs == Fs::Fat32) {
        uint64_t fat = base + b.get(base + 14, 2) * 512ull;
        uint64_t fat_bytes = b.get(base + 36, 4) * 512ull;
        // A FAT32 entry takes 4 bytes, so a FAT of 100 sectors has 12800 entries and entry 12790
        // is marked.
        uint32_t lost = (uint32_t)(fat_bytes / 4 - 10);
        // Both FATs get the same change, so the damage is a lost cluster and not a mismatch
        // between the copies.
        for(uint64_t copy : {fat, fat + fat_bytes}) {
            // Bit 27 of entry 1 is set on a cleanly unmounted volume; clearing it marks the volume
            // dirty.
            b.put(copy + 4, b.get(copy + 4, 4) & ~0x08000000u, 4);
            // The end-of-chain value makes the cluster allocated, though no directory entry leads
            // to it.
            b.put(copy + lost * 4ull, 0x0FFFFFFF, 4);
        }
    } else {
        // Bit 1 of the volume flags is the dirty flag. exFAT leaves this field out of its boot
        // checksum, so the checksum needs no update.
        b.put(base + 106, b.get(base + 106, 2) | 2, 2);
        uint64_t heap = base + b.get(base + 88, 4) * 512ull;
        // The field at 109 is a shift: 3 gives clusters of 4096 bytes. Cluster numbers start at 2,
        // which is why 2 is subtracted before scaling.
        uint64_t cluster = 512ull << b.get(base + 109, 1);
        uint64_t root = heap + (b.get(base + 96, 4) - 2) * cluster;
        for(uint64_t e = root; e < root + cluster; e += 32) {
            if(b.get(e, 1) != 0x81) continue;
            uint64_t bitmap = heap + (b.get(e + 20, 4) - 2) * cluster;
            // Here `lost` is a zero-based bit index, bit 0 standing for cluster 2. With 12000
            // clusters it is 11990, so bit 6 of byte 1498 is set; the OR keeps its seven
            // neighbours.
            uint32_t lost = b.get(base + 92, 4) - 10;
            b.put(bitmap + lost / 8, b.get(bitmap + lost / 8, 1) | 1u << (lost % 8), 1);
        }
    }
}

}  // namespace

// A main volume left dirty by an unclean stop is repaired when the service mounts it: the log
// says what was mended, and fsck finds the volume clean with its files intact.
TEST_F(StorageStartupTest, DirtyVolumeIsRepairedAtMount) {
    for(Fs main_fs : {Fs::Fat32, Fs::Exfat}) {
        storage_card::make_card(image(), {{8, Fs::Fat16}, {48, main_fs}});
        storage_device::insert_card(image());
        auto data = storage_card::pattern(5000, 7);
        auto result = storage_device::run([&](Storage* storage) {
            DeviceBuffer buffer(data);
            File* file = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(file, "/ext/kept.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            EXPECT_EQ(storage_file_write(file, buffer.data(), (uint16_t)buffer.size()), data.size());
            storage_file_close(file);
            storage_file_free(file);
        });
        expect_clean(result);
        leave_unclean(image(), main_fs);
        std::string report;
        // For FAT32 the damage is first shown to be visible to fsck, so that the clean result at
        // the end means something.
        if(main_fs == Fs::Fat32) {
            EXPECT_NE(storage_card::fsck(image(), 2, main_fs, &report), 0) << "the damage is not seen";
        }
        storage_device::insert_card(image());
        result = storage_device::run([&](Storage* storage) {
            EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
            File* file = storage_file_alloc(storage);
            DeviceBuffer back(data.size());
            ASSERT_TRUE(storage_file_open(file, "/ext/kept.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            EXPECT_EQ(storage_file_read(file, back.data(), (uint16_t)back.size()), back.size());
            EXPECT_TRUE(back.bytes() == data);
            storage_file_close(file);
            storage_file_free(file);
        });
        expect_clean(result);
        EXPECT_TRUE(contains(result.log, "Repaired 1:/: 1 lost clusters freed")) << result.log;
        EXPECT_EQ(storage_card::fsck(image(), 2, main_fs, &report), 0) << report;
        // mtools reads FAT volumes and not exFAT, so this outside look at the contents is limited
        // to FAT32.
        if(main_fs == Fs::Fat32) {
            EXPECT_TRUE(storage_card::mtools_type(image(), 2, "/kept.bin") ==
                        std::string(data.begin(), data.end()));
        }
    }
}
