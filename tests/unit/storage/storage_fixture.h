#pragma once

// A fresh standard card per test: partition 1 (backup) 8 MiB FAT16, partition 2 (main) 48 MiB
// FAT32 or exFAT, with a little unpartitioned space after partition 2.

#include <gtest/gtest.h>

#include "tests/unit/storage/storage_card.h"
#include "tests/unit/storage/storage_device.h"

namespace storage_test {

constexpr int kBackup = 1;
constexpr int kMain = 2;

class CardTest : public ::testing::Test {
protected:
    void make(storage_card::Fs main_fs = storage_card::Fs::Fat32,
              storage_card::Fs backup_fs = storage_card::Fs::Fat16) {
        main_fs_ = main_fs;
        storage_card::make_card(image(), {{8, backup_fs}, {48, main_fs}, {1, storage_card::Fs::None}});
        storage_device::insert_card(image());
    }
    void SetUp() override { make(); }
    std::string image() const { return dir_.file("card.img"); }

    storage_card::TempDir dir_;
    storage_card::Fs main_fs_ = storage_card::Fs::Fat32;
};

// Fails the calling test when the run did not end with every thread idle.
inline void expect_clean(const twin::Result& result) {
    EXPECT_EQ(result.stop, sim::Stop::Idle) << result.crash_message << "\n" << result.log;
}

}  // namespace storage_test
