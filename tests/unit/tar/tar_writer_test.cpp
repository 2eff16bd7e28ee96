/*
 * Checks the tar writer by writing archives into a stream and judging them twice, with the walker
 * from the test support and with the system's GNU tar. One table of entries drives writing,
 * reading back and extracting, and file contents are computed again from each entry instead of
 * being stored. The other tests cover names at the edge of the header's limits and a stream that
 * runs out of room.
 */
#include "tests/unit/tar/tar_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    bool directory;
    size_t size;
};

// Each byte depends on its index and the length of the name, modulo 256, so expected data can be
// rebuilt at any time. For "d/one" the single byte is 5.
std::vector<uint8_t> content(const Entry& entry) {
    std::vector<uint8_t> data(entry.size);
    for(size_t index = 0; index < data.size(); index++) data[index] = static_cast<uint8_t>(index * 7 + entry.name.size());
    return data;
}

} // namespace

TEST(TarWriter, ArchivesReadBackAndExtractWithGnuTar) {
    // 70 + 1 + 70 makes 141 characters, over the 100 of the name field, so the writer has to split
    // it at the slash.
    const std::string deep = std::string(70, 'p') + "/" + std::string(70, 'q');
    const std::vector<Entry> entries = {
        {"d", true, 0},
        {"d/empty", false, 0},
        {"d/one", false, 1},
        {"d/511", false, 511},
        {"d/512", false, 512},
        {"d/513", false, 513},
        {"d/" + std::string(98, 'x'), false, 10}, // a 100-character name
        {std::string(70, 'p'), true, 0},
        {deep, true, 0},
        {deep + "/file", false, 100000}, // fits only with the prefix
    };
    MemoryStream stream;
    {
        // The inner scope frees the tar object before the archive bytes are examined.
        std::unique_ptr<Tar, decltype(&tar_free)> tar(tar_alloc(&MemoryStream::io, &stream), tar_free);
        for(const auto& entry : entries) {
            if(entry.directory) {
                ASSERT_EQ(tar_write_dir_header(tar.get(), entry.name.c_str()), TarOk);
                continue;
            }
            auto data = content(entry);
            ASSERT_EQ(tar_write_file_header(tar.get(), entry.name.c_str(), data.size()), TarOk);
            // 4000 is not a multiple of the 512-byte tar block, so writes end in the middle of
            // blocks. The 100000-byte file takes 25 calls, and an empty file takes none.
            for(size_t offset = 0; offset < data.size(); offset += 4000) {
                size_t piece = std::min<size_t>(4000, data.size() - offset);
                ASSERT_EQ(tar_write_data(tar.get(), data.data() + offset, piece), TarOk);
            }
        }
        ASSERT_EQ(tar_finalize(tar.get()), TarOk);
    }
    EXPECT_EQ(stream.data.size() % TAR_RECORD_SIZE, 0u);

    Walk walk = tar_walk_memory(stream.data);
    // A complete archive also ends the walk with an error code: this one is the normal end, and
    // any other means damage or a failed read.
    EXPECT_EQ(walk.end, TarErrorNullRecord);
    // This has to stop the test on a mismatch, because the loop below indexes both lists with the
    // same number.
    ASSERT_EQ(walk.entries.size(), entries.size());
    for(size_t index = 0; index < entries.size(); index++) {
        SCOPED_TRACE(entries[index].name);
        EXPECT_EQ(walk.entries[index].name, entries[index].name);
        EXPECT_EQ(walk.entries[index].type, entries[index].directory ? TarEntryTypeDirectory : TarEntryTypeFile);
        if(!entries[index].directory) {
            EXPECT_TRUE(walk.entries[index].data == content(entries[index]));
        }
    }

    // Skipping leaves the test here, after the checks with our own reader have already run.
    if(run_command("tar --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU tar is not installed";
    TemporaryFolder folder;
    write_file(folder.path / "out.tar", stream.data);
    fs::create_directory(folder.path / "x");
    std::string messages;
    ASSERT_EQ(run_command("tar -C '" + (folder.path / "x").string() + "' -xf '" + (folder.path / "out.tar").string() +
                              "' 2>&1",
                          &messages),
              0);
    // The command sends standard error to the same pipe, so a mere warning from tar fails the test
    // even with exit status 0.
    EXPECT_EQ(messages, "");
    for(const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        fs::path path = folder.path / "x" / entry.name;
        if(entry.directory) {
            EXPECT_TRUE(fs::is_directory(path));
        } else {
            EXPECT_TRUE(read_file(path) == content(entry));
        }
    }
}

// A long name must split at a slash into a prefix of at most 155 characters and a rest of at most
// 100. The accepted case fills both: 155 + 1 + 100 = 256 characters.
TEST(TarWriter, RefusesNamesThatDoNotFit) {
    struct Case {
        const char* what;
        std::string name;
        TarError result;
    } cases[] = {
        {"101 characters without a slash", std::string(101, 'a'), TarErrorNameTooLong},
        {"last component over 100", "dir/" + std::string(101, 'a'), TarErrorNameTooLong},
        {"prefix over 155", std::string(156, 'a') + "/b", TarErrorNameTooLong},
        {"prefix of 155 and name of 100", std::string(155, 'a') + "/" + std::string(100, 'b'), TarOk},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream stream;
        std::unique_ptr<Tar, decltype(&tar_free)> tar(tar_alloc(&MemoryStream::io, &stream), tar_free);
        EXPECT_EQ(tar_write_file_header(tar.get(), c.name.c_str(), 0), c.result);
        if(c.result != TarOk) continue;
        ASSERT_EQ(tar_finalize(tar.get()), TarOk);
        Walk walk = tar_walk_memory(stream.data);
        ASSERT_EQ(walk.entries.size(), 1u);
        EXPECT_EQ(walk.entries[0].name, c.name);
    }
}

TEST(TarWriter, ReportsAFailingStream) {
    struct Budget {
        size_t left;
    };
    // Only the write operation is supplied, since this test never reads or seeks.
    const TarIo io = {nullptr,
                      [](void* context, const void*, size_t size) {
                          auto* budget = static_cast<Budget*>(context);
                          if(size > budget->left) return false;
                          budget->left -= size;
                          return true;
                      },
                      nullptr, nullptr};
    // Room for the header record and 100 bytes more: the header fits, and the 300 bytes of data
    // then do not.
    Budget budget{TAR_RECORD_SIZE + 100};
    std::unique_ptr<Tar, decltype(&tar_free)> tar(tar_alloc(&io, &budget), tar_free);
    std::vector<uint8_t> data(300);
    ASSERT_EQ(tar_write_file_header(tar.get(), "f", data.size()), TarOk);
    EXPECT_EQ(tar_write_data(tar.get(), data.data(), data.size()), TarErrorWrite);
    // Finalizing after the failed write has to report the failure as well, not TarOk for an
    // archive cut short.
    EXPECT_EQ(tar_finalize(tar.get()), TarErrorWrite);
}
