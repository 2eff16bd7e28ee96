// The toolkit's file-system driver over the storage service, on the card the GUI device boots with.

#include <gtest/gtest.h>

#include <vector>

#include "applications/services/storage/storage.h"
#include "lib/mavo/core/core.h"
#include "lib/mavo/core/record.h"
#include "tests/unit/gui/gui_device.h"

namespace {

// Byte i holds i modulo 256, so in a file of up to 256 bytes each value read back tells its own
// offset.
void write_file(const char* path, size_t size) {
    Storage* storage = (Storage*)mavo_record_open(RECORD_STORAGE);
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
    std::vector<uint8_t> data(size);
    for(size_t i = 0; i < size; i++) data[i] = (uint8_t)i;
    ASSERT_EQ(storage_file_write(file, data.data(), data.size()), size);
    // Released in reverse order of acquisition: the file is closed, then freed, and only then is
    // the storage record given back.
    storage_file_close(file);
    storage_file_free(file);
    mavo_record_close(RECORD_STORAGE);
}

}  // namespace

TEST(StorageBridge, ReadsSeeksAndListsThroughDriveC) {
    twin::Result r = gui_device::run([](Gui*) {
        write_file("/ext/bridge.bin", 100);
        lv_fs_file_t file;
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/bridge.bin", LV_FS_MODE_RD), LV_FS_RES_OK);

        struct Seek {
            uint32_t position;
            lv_fs_whence_t whence;
            uint32_t expected;
        };
        // Offsets from the end count backwards in the 100-byte file: 10 gives 90, and 200 stops at
        // 0 instead of going below the start. The last row depends on the one before it, 40 + 5 =
        // 45, so the order matters.
        const Seek seeks[] = {
            {10, LV_FS_SEEK_END, 90}, {200, LV_FS_SEEK_END, 0}, {40, LV_FS_SEEK_SET, 40}, {5, LV_FS_SEEK_CUR, 45},
        };
        for(const Seek& s : seeks) {
            EXPECT_EQ(lv_fs_seek(&file, s.position, s.whence), LV_FS_RES_OK);
            uint32_t at = 0;
            EXPECT_EQ(lv_fs_tell(&file, &at), LV_FS_RES_OK);
            EXPECT_EQ(at, s.expected);
        }
        uint8_t buffer[80];
        uint32_t read = 0;
        ASSERT_EQ(lv_fs_seek(&file, 90, LV_FS_SEEK_SET), LV_FS_RES_OK);
        // Only bytes 90 to 99 are left for a request of 80. The result is still OK, so a caller
        // must look at the count.
        EXPECT_EQ(lv_fs_read(&file, buffer, sizeof(buffer), &read), LV_FS_RES_OK);
        EXPECT_EQ(read, 10u) << "past the end: a short count";
        EXPECT_EQ(buffer[0], 90);
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);

        EXPECT_NE(lv_fs_open(&file, "C:/ext/missing.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        // A failed open clears the driver pointer, even in a variable that held an open file
        // before.
        EXPECT_EQ(file.drv, nullptr);

        lv_fs_dir_t dir;
        ASSERT_EQ(lv_fs_dir_open(&dir, "C:/ext"), LV_FS_RES_OK);
        // The loop below ends only when a read returns something other than LV_FS_RES_OK, which
        // the driver must do once the listing is exhausted.
        bool found = false;
        char name[64];
        while(lv_fs_dir_read(&dir, name, sizeof(name)) == LV_FS_RES_OK) found = found || std::string(name) == "bridge.bin";
        EXPECT_TRUE(found);
        EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
    });
    ASSERT_FALSE(r.halted()) << r.crash_message << "\n" << r.log;
}
