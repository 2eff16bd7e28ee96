// The storage API and the service's request processing on a booted device with a FAT card.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/storage/storage_fixture.h"

using namespace storage_test;
using storage_card::pattern;
using storage_device::contains;
using storage_device::DeviceBuffer;

namespace {

// Both go through device memory, which the card's transfers can reach.
bool write_file(Storage* storage, const char* path, const std::vector<uint8_t>& data,
                FS_OpenMode mode = FSOM_CREATE_ALWAYS) {
    DeviceBuffer buffer(data);
    File* file = storage_file_alloc(storage);
    // The chain stops at a failed open, and a short write counts as a failure too.
    bool ok = storage_file_open(file, path, FSAM_WRITE, mode) &&
              storage_file_write(file, buffer.data(), buffer.size()) == data.size();
    // No close before this: freeing an open file closes it as well, as
    // OpenPathIsGuardedUnderEverySpelling shows when its last remove succeeds right after a free.
    storage_file_free(file);
    return ok;
}

std::vector<uint8_t> read_file(Storage* storage, const char* path) {
    std::vector<uint8_t> data;
    File* file = storage_file_alloc(storage);
    // A failed open gives an empty vector, so a missing file and an empty one look the same to the
    // caller.
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        DeviceBuffer buffer(storage_file_size(file));
        // The data is cut to the count that was read, not the size that was asked for.
        data = buffer.bytes(storage_file_read(file, buffer.data(), buffer.size()));
    }
    storage_file_free(file);
    return data;
}

}  // namespace

// Numbers that match no known error, here 10 and 255, must still yield a text.
TEST(StorageErrorText, TableAndUnknown) {
    const std::vector<std::pair<int, const char*>> cases = {
        {FSE_OK, "OK"},
        {FSE_NOT_READY, "filesystem not ready"},
        {FSE_EXIST, "file/dir already exist"},
        {FSE_NOT_EXIST, "file/dir not exist"},
        {FSE_INVALID_PARAMETER, "invalid parameter"},
        {FSE_DENIED, "access denied"},
        {FSE_INVALID_NAME, "invalid name/path"},
        {FSE_INTERNAL, "internal error"},
        {FSE_NOT_IMPLEMENTED, "function not implemented"},
        {FSE_ALREADY_OPEN, "file is already open"},
        {10, "unknown error"},
        {255, "unknown error"},
    };
    for(const auto& [error, text] : cases) {
        EXPECT_STREQ(storage_error_get_desc((FS_Error)error), text) << error;
    }
}

// Adds nothing to the fixture; it gives these tests their own suite name.
class StorageApiTest : public CardTest {};

TEST_F(StorageApiTest, PathsReachTheirVolumeOrNone) {
    auto result = storage_device::run([](Storage* storage) {
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/a"));
        // A volume prefix must match in exact letter case and end at a slash or at the end of the
        // path, so /Ext, /extra and /bkpx name no volume and give FSE_INVALID_NAME. A missing
        // entry on a known volume gives FSE_NOT_EXIST instead.
        const std::vector<std::pair<const char*, FS_Error>> cases = {
            {"/ext", FSE_INVALID_NAME},  // the root has no entry of its own
            {"/ext/a", FSE_OK},
            {"/ext//a", FSE_OK},
            {"/ext/missing", FSE_NOT_EXIST},
            {"/ext/missing/x", FSE_NOT_EXIST},
            {"/extra/x", FSE_INVALID_NAME},
            {"/Ext/a", FSE_INVALID_NAME},
            {"/EXT/a", FSE_INVALID_NAME},
            {"/", FSE_INVALID_NAME},
            {"", FSE_INVALID_NAME},
            {"/bkp/missing", FSE_NOT_EXIST},
            {"/bkpx", FSE_INVALID_NAME},
        };
        for(const auto& [path, error] : cases) {
            EXPECT_EQ(storage_common_stat(storage, path, nullptr), error) << path;
        }
    });
    expect_clean(result);
}

TEST_F(StorageApiTest, DataAliasCreatesTheApplicationsFolders) {
    auto result = storage_device::run(
        [](Storage* storage) {
            // No folder is made beforehand: the write can succeed only if resolving /data creates
            // /ext/apps_data/front_display on the way. The last argument of run names the
            // application whose folder that is.
            EXPECT_TRUE(write_file(storage, "/data/config.json", {'{', '}'}));
            EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data/front_display/config.json", nullptr), FSE_OK);
            // A plain prefix test: /database is inside the data folder too.
            EXPECT_TRUE(write_file(storage, "/database", {'x'}));
            // The alias text is replaced and the rest appended as it stands, so /database becomes
            // front_display followed by base.
            EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data/front_displaybase", nullptr), FSE_OK);
            // Assets resolve but create nothing.
            EXPECT_EQ(storage_common_stat(storage, "/assets/font.bin", nullptr), FSE_NOT_EXIST);
            // The failed stat must not have left the folder behind.
            EXPECT_EQ(storage_common_stat(storage, "/ext/apps_assets", nullptr), FSE_NOT_EXIST);

            MavoString* path = mavo_string_alloc_set_str("/data/x");
            storage_common_resolve_path_and_ensure_app_directory(storage, path);
            EXPECT_STREQ(mavo_string_get_cstr(path), "/ext/apps_data/front_display/x");
            mavo_string_free(path);
        },
        "front_display");
    expect_clean(result);
    // Read on the host from the image, after the run, so the check does not lean on the storage
    // code under test.
    EXPECT_EQ(storage_card::mtools_type(image(), kMain, "/apps_data/front_display/config.json"), "{}");
}

// A second open waits for the close, whether it names the path as the first did or by the long
// name's short alias, which no comparison of texts can know: the volume knows the entry.
TEST_F(StorageApiTest, SecondOpenOfAFileWaitsForTheClose) {
    for(const char* second_path : {"/ext/shared notes.txt", "/ext/SHARED~1.TXT"}) {
        static const char* second_spelling;
        // Assigned apart from the declaration because a static's initializer runs once, and the
        // second pass would keep the first path.
        second_spelling = second_path;
        auto result = storage_device::run([](Storage* storage) {
            // Static because both clients use these variables and the captureless lambda of the
            // second cannot capture them.
            static Storage* shared;
            static uint32_t closed_at;
            static uint32_t opened_at;
            static std::vector<uint8_t> seen;
            static MavoEventFlag* done;
            shared = storage;
            done = mavo_event_flag_alloc();
            File* first = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(first, "/ext/shared notes.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            storage_file_write(first, "one", 3);
            // Unlike an open, a remove does not wait for the close; it is refused at once. The
            // alias has to be recognised here too.
            EXPECT_EQ(storage_common_remove(storage, second_spelling), FSE_ALREADY_OPEN);

            static std::function<void()> second = [] {
                File* file = storage_file_alloc(shared);
                EXPECT_TRUE(storage_file_open(file, second_spelling, FSAM_READ, FSOM_OPEN_EXISTING));
                opened_at = mavo_get_tick();
                // Room for 16 bytes first, then cut to the count read, which is six when both
                // writes arrived.
                seen.resize(16);
                seen.resize(storage_file_read(file, seen.data(), seen.size()));
                storage_file_free(file);
                mavo_event_flag_set(done, 1);
            };
            storage_device::start_client("Waiter", "other_app", &second);
            // Gives the other client time to reach its open. If that open did not wait, it would
            // succeed about 100 ms before closed_at and miss the second write.
            mavo_delay_ms(100);
            storage_file_write(first, "two", 3);
            // Taken before the close, because the waiter may run before the close returns here; a
            // later reading could exceed opened_at.
            closed_at = mavo_get_tick();
            EXPECT_TRUE(storage_file_close(first));
            storage_file_free(first);
            // The waiter's results may be read once it has set the flag.
            mavo_event_flag_wait(done, 1, MavoFlagWaitAny, MavoWaitForever);
            EXPECT_GE(opened_at, closed_at);
            EXPECT_EQ(std::string(seen.begin(), seen.end()), "onetwo");
            EXPECT_EQ(storage_common_remove(storage, second_spelling), FSE_OK);
        });
        expect_clean(result);
    }
}

TEST_F(StorageApiTest, FailedOpenStaysOpenUntilClosed) {
    auto result = storage_device::run([](Storage* storage) {
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        // A File stays open after a failed open, so a caller that wants to reuse it has to close
        // it first.
        EXPECT_TRUE(storage_file_is_open(file));
        // The path is held by the failed open until the close.
        EXPECT_EQ(storage_common_remove(storage, "/ext/missing.txt"), FSE_ALREADY_OPEN);
        storage_file_close(file);
        EXPECT_FALSE(storage_file_is_open(file));
        // The same call now reports what the card holds, since nothing guards the path any more.
        EXPECT_EQ(storage_common_remove(storage, "/ext/missing.txt"), FSE_NOT_EXIST);
        storage_file_free(file);
    });
    expect_clean(result);
}

TEST_F(StorageApiTest, RemoveOfAnOpenPathIsRefusedAtOnce) {
    auto result = storage_device::run([](Storage* storage) {
        File* dir = storage_file_alloc(storage);
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
        // An open directory holds its path just as an open file does. This one is empty, so
        // nothing else would stop the remove.
        EXPECT_TRUE(storage_dir_open(dir, "/ext/d"));
        EXPECT_EQ(storage_common_remove(storage, "/ext/d"), FSE_ALREADY_OPEN);
        EXPECT_TRUE(storage_dir_close(dir));
        EXPECT_EQ(storage_common_remove(storage, "/ext/d"), FSE_OK);
        storage_file_free(dir);
    });
    expect_clean(result);
}

// The file system reads one name under many spellings: letter case (code page 437 included),
// doubled or backward slashes, trailing dots and spaces. Each of them names the open file.
TEST_F(StorageApiTest, OpenPathIsGuardedUnderEverySpelling) {
    auto result = storage_device::run([](Storage* storage) {
        const std::vector<const char*> spellings = {
            "/ext/dir/data.bin",    "/ext/DIR/DATA.BIN",   "/ext//dir///data.bin", "/ext/dir/data.bin.",
            "/ext/dir/data.bin . ", "/ext/dir./Data.Bin",  "/ext/dir\\data.bin", "/ext/dir/data.bin/",
        };
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/dir"));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/dir/data.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        for(const char* spelling : spellings) {
            // A spelling the guard did not match would go on to the file system, which finds the
            // same entry under it, and the open file would be removed.
            EXPECT_EQ(storage_common_remove(storage, spelling), FSE_ALREADY_OPEN) << spelling;
        }
        EXPECT_TRUE(storage_file_close(file));
        storage_file_free(file);

        // Code page 437 letters fold as the file system folds them: 0x82 is e-acute, 0x90 its capital.
        File* accented = storage_file_alloc(storage);
        // A hex escape takes in all hex digits that follow it; the letter t and the dot are none,
        // so each escape ends after two digits.
        ASSERT_TRUE(storage_file_open(accented, "/ext/\x82t\x82.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_common_remove(storage, "/ext/\x90T\x90.TXT"), FSE_ALREADY_OPEN);
        // A name that merely starts like the open one is a different file, so the guard must
        // compare to the end.
        EXPECT_EQ(storage_common_remove(storage, "/ext/\x82t\x82.tx"), FSE_NOT_EXIST);
        storage_file_free(accented);
        EXPECT_EQ(storage_common_remove(storage, "/ext/\x90T\x90.TXT"), FSE_OK);
    });
    expect_clean(result);
}

TEST_F(StorageApiTest, UnknownFileAnswersInvalidParameterWithoutEvent) {
    auto result = storage_device::run([](Storage* storage) {
        static int events;
        MavoPubSubSubscription* subscription = mavo_pubsub_subscribe(
            storage_get_pubsub(storage), [](const void*, void*) { events++; }, nullptr);
        File* file = storage_file_alloc(storage);
        file->type = FileTypeOpenFile;  // as after an open the service never saw
        // The forced type makes the call go through as for an open file, and the service finds no
        // entry for it.
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        uint8_t byte;
        EXPECT_EQ(storage_file_read(file, &byte, 1), 0u);
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        // Failed requests publish nothing; the successful close below counts as one event.
        EXPECT_EQ(events, 0);

        // A closed File keeps its old identity; a later entry at the same place is not its.
        ASSERT_TRUE(storage_file_open(file, "/ext/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_TRUE(storage_file_close(file));
        EXPECT_EQ(events, 1);
        File* other = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(other, "/ext/b.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // The second file may now occupy the entry the first one had. The write must fail instead
        // of landing in b.txt, and the size of 0 confirms it.
        EXPECT_EQ(storage_file_write(file, "x", 1), 0u);
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        EXPECT_EQ(storage_file_size(other), 0u);
        storage_file_free(other);
        storage_file_free(file);
        mavo_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
    });
    expect_clean(result);
}

TEST_F(StorageApiTest, BackupVolumeIsReadOnly) {
    storage_card::write_host_file(dir_.file("note.txt"), {'b', 'k', 'p'});
    // Put on the card from the host, since the device side refuses writes to this volume.
    ASSERT_EQ(storage_card::mtools_put(image(), kBackup, dir_.file("note.txt"), "/note.txt"), 0);
    auto result = storage_device::run([](Storage* storage) {
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/bkp/new.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        // The failed open still holds the File, so it is closed before the next open uses it.
        storage_file_close(file);
        // The file exists and nothing would be created; asking for write access is enough to be
        // refused.
        EXPECT_FALSE(storage_file_open(file, "/bkp/note.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_close(file);
        storage_file_free(file);
        EXPECT_EQ(read_file(storage, "/bkp/note.txt"), (std::vector<uint8_t>{'b', 'k', 'p'}));
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/d"), FSE_DENIED);
        EXPECT_EQ(storage_common_remove(storage, "/bkp/note.txt"), FSE_DENIED);
        EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
        // This call takes no path, yet it is refused as well.
        EXPECT_EQ(storage_sd_make_filesystem(storage), FSE_DENIED);

        bool read_only = false;
        uint64_t total = 0;
        EXPECT_EQ(storage_common_fs_info(storage, "/bkp", &total, nullptr), FSE_OK);
        EXPECT_GT(total, 7u * 1024 * 1024);
        EXPECT_LT(total, 8u * 1024 * 1024);
        (void)read_only;

        // The lock can be lifted in the middle of a run, and the next write goes through without a
        // remount.
        EXPECT_TRUE(storage_backup_set_readonly(storage, false));
        EXPECT_TRUE(write_file(storage, "/bkp/new.txt", {'n'}));
    });
    expect_clean(result);
    // The new file is looked for in the backup partition itself, and the file system check shows
    // the write left its FAT16 structures consistent.
    EXPECT_EQ(storage_card::mtools_type(image(), kBackup, "/new.txt"), "n");
    EXPECT_EQ(storage_card::fsck(image(), kBackup, storage_card::Fs::Fat16), 0);
}

TEST_F(StorageApiTest, EquivalentPaths) {
    auto result = storage_device::run([](Storage* storage) {
        struct Case {
            const char* a;
            const char* b;
            bool subdir;
            bool expected;
        };
        // Letter case below the volume and a trailing slash make no difference, and /data is
        // resolved first, here for the application test_app. /EXT/a does not even equal itself,
        // because /EXT names no volume. /ext/ab is not inside /ext/a: the parent has to end at a
        // slash.
        const std::vector<Case> cases = {
            {"/ext/a/", "/ext/A", false, true},   {"/EXT/a", "/EXT/a", false, false},
            {"/ext/a", "/bkp/a", false, false},   {"/ext/a", "/ext/ab", true, false},
            {"/ext/a", "/ext/a/b", true, true},   {"/ext/a", "/ext/b", false, false},
            {"/data/x", "/ext/apps_data/test_app/X", false, true},
        };
        for(const Case& c : cases) {
            bool answer = c.subdir ? storage_common_is_subdir(storage, c.a, c.b)
                                   : storage_common_equivalent_path(storage, c.a, c.b);
            EXPECT_EQ(answer, c.expected) << c.a << " " << c.b << " " << c.subdir;
        }
    });
    expect_clean(result);
}

TEST_F(StorageApiTest, NextFreeFileName) {
    auto result = storage_device::run([](Storage* storage) {
        MavoString* name = mavo_string_alloc();
        storage_get_next_filename(storage, "/ext", "log", ".txt", name, 255);
        // With nothing taken, the plain name comes back without number or extension.
        EXPECT_STREQ(mavo_string_get_cstr(name), "log");
        write_file(storage, "/ext/log.txt", {'a'});
        write_file(storage, "/ext/log1.txt", {'a'});
        storage_get_next_filename(storage, "/ext", "log", ".txt", name, 255);
        // log.txt and log1.txt exist, so the count goes on to 2.
        EXPECT_STREQ(mavo_string_get_cstr(name), "log2");
        storage_get_next_filename(storage, "/ext", "log", ".txt", name, 3);
        // log2 has four characters and the limit is 3, so the plain name comes back although
        // log.txt exists. A caller cannot take the answer as free in that case.
        EXPECT_STREQ(mavo_string_get_cstr(name), "log");
        mavo_string_free(name);
    });
    expect_clean(result);
}

TEST_F(StorageApiTest, DirectoryListingCutsNamesAndEndsWithNotExist) {
    const std::string long_name = "A file name well beyond eight dot three.data";
    storage_card::write_host_file(dir_.file("f"), pattern(1234, 1));
    // mtools reads the number after @@ as the start of the partition inside the image of the whole
    // card.
    ASSERT_EQ(storage_card::sh("MTOOLS_SKIP_CHECK=1 mmd -i " +
                               storage_card::quote(image() + "@@" +
                                                   std::to_string(storage_card::partition_offset(image(), kMain))) +
                               " ::/list"),
              0);
    ASSERT_EQ(storage_card::mtools_put(image(), kMain, dir_.file("f"), "/list/" + long_name), 0);
    auto result = storage_device::run([&long_name](Storage* storage) {
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/list/sub"));
        // A directory does not count as an existing file.
        EXPECT_FALSE(storage_file_exists(storage, "/ext/list/sub"));
        EXPECT_TRUE(storage_file_exists(storage, ("/ext/list/" + long_name).c_str()));
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/list"));
        std::vector<std::pair<std::string, FileInfo>> entries;
        // Room for 11 characters and the terminator, which cuts the long name to "A file name".
        char name[12];
        FileInfo info;
        while(storage_dir_read(dir, &info, name, sizeof(name))) entries.emplace_back(name, info);
        // The end of the listing comes as false with FSE_NOT_EXIST; another code here would mean a
        // real failure.
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        // The directory's own . and .. entries are not listed.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].first, long_name.substr(0, 11));
        EXPECT_FALSE(file_info_is_dir(&entries[0].second));
        EXPECT_EQ(entries[0].second.size, 1234u);
        EXPECT_EQ(entries[1].first, "sub");
        EXPECT_TRUE(file_info_is_dir(&entries[1].second));
        EXPECT_TRUE(storage_dir_rewind(dir));
        // After the rewind there is an entry again, and a caller may step over it without taking
        // its name or information.
        EXPECT_TRUE(storage_dir_read(dir, nullptr, nullptr, 0));
        storage_file_free(dir);
    });
    expect_clean(result);
}

TEST_F(StorageApiTest, LargeTransfersAreChunkedAndReadBackWithMtools) {
    storage_card::TempDir out;
    auto result = storage_device::run([](Storage* storage) {
        std::vector<uint8_t> data = pattern(200000, 7);
        EXPECT_TRUE(write_file(storage, "/ext/big.bin", data));
        EXPECT_EQ(read_file(storage, "/ext/big.bin"), data);
        // A request that comes short ends the loop with the partial total.
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        // From 70000 to the end are 130000 bytes, fewer than the 200000 asked for below.
        ASSERT_TRUE(storage_file_seek(file, 70000, true));
        DeviceBuffer rest(200000);
        EXPECT_EQ(storage_file_read(file, rest.data(), rest.size()), 130000u);
        EXPECT_EQ(rest.bytes(130000), std::vector<uint8_t>(data.begin() + 70000, data.end()));
        EXPECT_TRUE(storage_file_eof(file));
        EXPECT_EQ(storage_file_read(file, rest.data(), 0), 0u);
        storage_file_free(file);
    });
    expect_clean(result);
    std::string text = storage_card::mtools_type(image(), kMain, "/big.bin");
    // Built from the string's full length, so zero bytes in the pattern do not end the comparison
    // early.
    EXPECT_EQ(std::vector<uint8_t>(text.begin(), text.end()), pattern(200000, 7));
    EXPECT_EQ(storage_card::fsck(image(), kMain, storage_card::Fs::Fat32), 0);
}

// Each FS_Error the volume implementation reports, produced by a real condition.
TEST_F(StorageApiTest, FileSystemResultsTranslate) {
    auto result = storage_device::run([](Storage* storage) {
        File* file = storage_file_alloc(storage);
        auto open = [file](const char* path, FS_AccessMode access, FS_OpenMode mode) {
            bool ok = storage_file_open(file, path, access, mode);
            // The error is read before the close, which may replace it with its own result. The
            // close runs in both cases because a failed open holds the path.
            FS_Error error = storage_file_get_error(file);
            storage_file_close(file);
            return ok ? FSE_OK : error;
        };
        EXPECT_EQ(open("/ext/new.txt", FSAM_WRITE, FSOM_CREATE_NEW), FSE_OK);
        EXPECT_EQ(open("/ext/new.txt", FSAM_WRITE, FSOM_CREATE_NEW), FSE_EXIST);
        // Creating a file does not create the folder it should go into.
        EXPECT_EQ(open("/ext/nodir/new.txt", FSAM_WRITE, FSOM_CREATE_NEW), FSE_NOT_EXIST);
        EXPECT_EQ(open("/ext/bad*name", FSAM_WRITE, FSOM_CREATE_ALWAYS), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_OK);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_EXIST);
        EXPECT_EQ(open("/ext/d", FSAM_WRITE, FSOM_OPEN_ALWAYS), FSE_DENIED);
        // Leaves an entry in the directory, so that the remove below is refused for its content
        // and not for an open path.
        EXPECT_TRUE(storage_file_open(file, "/ext/d/x", FSAM_WRITE, FSOM_CREATE_NEW));
        storage_file_close(file);
        EXPECT_EQ(storage_common_remove(storage, "/ext/d"), FSE_DENIED);  // not empty

        // Writing to a file opened for reading.
        ASSERT_TRUE(storage_file_open(file, "/ext/new.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_write(file, "x", 1), 0u);
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        // The file system's own code stays readable beside the translated one.
        EXPECT_EQ(file->internal_error_id, 7);
        storage_file_close(file);

        // Append lands at the end.
        ASSERT_TRUE(storage_file_open(file, "/ext/new.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
        storage_file_write(file, "ab", 2);
        storage_file_close(file);
        // The first append wrote two bytes to an empty file, so this one starts at 2.
        ASSERT_TRUE(storage_file_open(file, "/ext/new.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
        EXPECT_EQ(storage_file_tell(file), 2u);
        storage_file_close(file);
        storage_file_free(file);
    });
    expect_clean(result);
}

TEST_F(StorageApiTest, SeekBeyondTheEnd) {
    auto result = storage_device::run([](Storage* storage) {
        write_file(storage, "/ext/ten.bin", pattern(10, 3));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/ten.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        storage_file_seek(file, 50, true);
        // Open for reading, the file cannot grow, so the seek to 50 stops at the end, 10.
        EXPECT_EQ(storage_file_tell(file), 10u);
        storage_file_close(file);
        ASSERT_TRUE(storage_file_open(file, "/ext/ten.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        EXPECT_TRUE(storage_file_seek(file, 50, true));
        // Relative to the position: 50 + 10 = 60. In a file open for writing the seek itself
        // extends the size, without a write.
        EXPECT_TRUE(storage_file_seek(file, 10, false));
        EXPECT_EQ(storage_file_tell(file), 60u);
        EXPECT_EQ(storage_file_size(file), 60u);
        EXPECT_TRUE(storage_file_seek(file, 5, true));
        // Cuts at the current position, 5.
        EXPECT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 5u);
        storage_file_free(file);
    });
    expect_clean(result);
    EXPECT_EQ(storage_card::fsck(image(), kMain, storage_card::Fs::Fat32), 0);
    EXPECT_TRUE(contains(storage_card::mtools_dir(image(), kMain, "/"), "2024-02-23"));
}

TEST_F(StorageApiTest, VolumeStatusAndInformation) {
    auto result = storage_device::run([](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/x"), FSE_INVALID_NAME);
        SDInfo info;
        EXPECT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_EQ(info.fs_type, FST_FAT32);
        EXPECT_EQ(info.sector_size, 512);
        // One sector per cluster keeps the cluster count up: 40 MiB in 512-byte clusters are
        // 81920, above the 65525 that FAT32 needs, while clusters of two sectors would give 40960.
        EXPECT_EQ(info.cluster_size, 1);
        EXPECT_GT(info.kb_total, 40u * 1024);
        uint32_t before = 0, after = 0;
        EXPECT_EQ(storage_common_timestamp(storage, "/ext", &before), FSE_OK);
        EXPECT_EQ(storage_common_timestamp(storage, "/nowhere", &after), FSE_INVALID_NAME);
        // Unmounting makes every request on the volume answer not ready.
        EXPECT_EQ(storage_sd_unmount(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/ext/x", nullptr), FSE_NOT_READY);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/x"), FSE_NOT_READY);
        EXPECT_EQ(storage_common_timestamp(storage, "/ext", &after), FSE_NOT_READY);
        // A mount does not bring the volume back after the unmount; it answers not ready like the
        // other requests.
        EXPECT_EQ(storage_sd_mount(storage, "/ext"), FSE_NOT_READY);
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/x", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_READY);
        // No close is needed after the failed open: the free lets go of it.
        storage_file_free(file);
    });
    expect_clean(result);
}
