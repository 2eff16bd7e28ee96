// The start-up mount policy: which volumes come up for which card, and the line each failure
// leaves in the log.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/unit/storage/storage_fixture.h"

using namespace storage_test;
using storage_card::Fs;
using storage_device::contains;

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
    uint64_t data = u32(32) - u16(14) - (uint64_t)bpb[16] * u32(36);
    return data / per_cluster * per_cluster * 512 >> 20;
}

}  // namespace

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
