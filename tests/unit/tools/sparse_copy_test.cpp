// Card image copies: byte for byte what the source holds, and its holes stay holes; a swept
// card's volume as the image with the blocks written over it.

#include "tools/common/sparse_copy.h"
#include "tools/runner/cut_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exercises sparse file copying (whole file, window and folder tree) and two card helpers built
// around a set of written blocks. The tests work in a scratch folder of their own, where sources
// are made with known data pieces and holes, and the results are compared byte for byte with the
// source or an expected string. Hole keeping is judged separately, by allocated disk space,
// because a hole and written zeros read back alike.
constexpr off_t kMiB = 1 << 20;

struct Scratch {
    std::string path;
    Scratch() {
        char name[] = "/tmp/sparse-copy-XXXXXX";
        path = mkdtemp(name);
    }
    // Removes the folder with everything in it, so tests need not delete their files, even after a
    // failed assertion returns early.
    ~Scratch() { fs::remove_all(path); }
};

// Holes come back as zero bytes, and a file that cannot be opened gives an empty string.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file of `size` bytes with the given pieces written into it, the rest left holes.
void make_sparse(const std::string& path, off_t size, const std::vector<std::pair<off_t, std::string>>& pieces) {
    // Truncating frees the blocks of an earlier file at the same path, so a loop can rebuild the
    // source at another size without old data showing through.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT returns from this helper alone; the calling test carries on with whatever
    // was made so far.
    ASSERT_GE(fd, 0);
    // Setting the length first leaves the whole file a hole; the writes that follow then allocate
    // space just where pieces land.
    ASSERT_EQ(ftruncate(fd, size), 0);
    for(const auto& [at, bytes] : pieces) ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
    close(fd);
}

off_t allocated(const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    // Linux counts st_blocks in units of 512 bytes, whatever the file system's own block size is.
    return off_t(status.st_blocks) * 512;
}

TEST(SparseCopy, FileIsByteExactAndKeepsItsHoles) {
    Scratch scratch;
    const std::string from = scratch.path + "/card.img", to = scratch.path + "/copy.img";
    // Data at the start, in the middle across a chunk boundary, and in the last, partial block;
    // the file ends in a hole in the second case.
    const std::string a(5000, 'a'), b(3 * kMiB / 2, 'b'), c(77, 'c');
    // At 6 MiB + 77 the file ends exactly with piece c; at 8 MiB almost 2 MiB of hole follow it,
    // so the copy must set the length without any data at the end.
    for(off_t size : {6 * kMiB + 77, 8 * kMiB}) {
        make_sparse(from, size, {{0, a}, {2 * kMiB - 100, b}, {6 * kMiB, c}});
        // The destination already holds data, and leftovers of it would show up where the source
        // has holes.
        std::ofstream(to) << "an older, longer copy that must be replaced" << std::string(100000, 'x');
        std::string problem;
        ASSERT_TRUE(sparse_copy::file(from, to, &problem)) << problem;
        EXPECT_EQ(fs::file_size(to), uintmax_t(size));
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of file contents.
        EXPECT_TRUE(contents(to) == contents(from)) << "size " << size;
        // The pieces add up to a little over 1.5 MiB, so 3 MiB leaves room for block rounding,
        // while a copy with its holes filled would take at least 6 MiB.
        EXPECT_LT(allocated(to), 3 * kMiB) << "the copy wrote out the holes";
    }
}

TEST(SparseCopy, ExtractCopiesAWindowToTheStart) {
    Scratch scratch;
    const std::string from = scratch.path + "/card.img", to = scratch.path + "/volume.img";
    // The first piece straddles the window's start: "xyz" lies before 1 MiB and "abc" is its first
    // three bytes. "tail" at 5 MiB lies past the window's end at 3 MiB and must not appear.
    make_sparse(from, 8 * kMiB, {{kMiB - 3, "xyzabc"}, {5 * kMiB, "tail"}});
    std::string problem;
    ASSERT_TRUE(sparse_copy::extract(from, kMiB, 2 * kMiB, to, &problem)) << problem;
    EXPECT_EQ(fs::file_size(to), uintmax_t(2 * kMiB));
    std::string expected(2 * kMiB, '\0');
    expected.replace(0, 3, "abc");
    EXPECT_TRUE(contents(to) == expected);
}

TEST(SparseCopy, FailuresNameTheFileAndLeaveNothing) {
    Scratch scratch;
    std::string problem;
    EXPECT_FALSE(sparse_copy::file(scratch.path + "/missing.img", scratch.path + "/copy.img", &problem));
    EXPECT_NE(problem.find("missing.img"), std::string::npos) << problem;
    EXPECT_FALSE(fs::exists(scratch.path + "/copy.img"));
    make_sparse(scratch.path + "/card.img", 4096, {{0, "x"}});
    // Clearing the message between attempts makes sure the next check sees text from its own
    // failure.
    problem.clear();
    EXPECT_FALSE(sparse_copy::file(scratch.path + "/card.img", scratch.path + "/no/such/folder/copy.img", &problem));
    EXPECT_NE(problem.find("no/such/folder/copy.img"), std::string::npos) << problem;
    problem.clear();
    // The window needs bytes 512 to 4608, but the source has 4096, so the copy must be refused
    // rather than padded.
    EXPECT_FALSE(sparse_copy::extract(scratch.path + "/card.img", 512, 4096, scratch.path + "/part.img", &problem));
    EXPECT_NE(problem.find("card.img ends before"), std::string::npos) << problem;
    EXPECT_FALSE(fs::exists(scratch.path + "/part.img"));
    problem.clear();
    // The two paths differ as text yet reach one file, so comparing names would not catch this;
    // opening the destination with truncation would destroy the source.
    fs::create_symlink(scratch.path + "/card.img", scratch.path + "/alias.img");
    EXPECT_FALSE(sparse_copy::file(scratch.path + "/card.img", scratch.path + "/alias.img", &problem));
    EXPECT_NE(problem.find("onto itself"), std::string::npos) << problem;
    EXPECT_EQ(contents(scratch.path + "/card.img").substr(0, 1), "x") << "the source was emptied";
}

TEST(SparseCopy, TreeCopiesFoldersAndFiles) {
    Scratch scratch;
    fs::create_directories(scratch.path + "/from/inputs/empty");
    make_sparse(scratch.path + "/from/card.img", 16 * kMiB, {{3 * kMiB, "data"}});
    std::ofstream(scratch.path + "/from/inputs/pointer.txt") << "package/update.tar\n";
    std::string problem;
    ASSERT_TRUE(sparse_copy::tree(scratch.path + "/from", scratch.path + "/to", &problem)) << problem;
    EXPECT_TRUE(contents(scratch.path + "/to/card.img") == contents(scratch.path + "/from/card.img"));
    EXPECT_EQ(contents(scratch.path + "/to/inputs/pointer.txt"), "package/update.tar\n");
    // The empty folder has no file to bring it along, so it arrives only if folders are copied in
    // their own right.
    EXPECT_TRUE(fs::is_directory(scratch.path + "/to/inputs/empty"));
}

TEST(CutCheck, TheVolumeCopyHoldsEveryBlockWrittenOverTheImage) {
    Scratch scratch;
    const std::string card = scratch.path + "/card.img", out = scratch.path + "/volume.img";
    constexpr uint32_t kBlock = sdcard::kCardBlockSize;
    // Blocks 0 to 9 and block 40 hold data; the rest of the 64 are holes.
    make_sparse(card, 64 * kBlock, {{0, std::string(10 * kBlock, 'i')}, {40 * kBlock, std::string(kBlock, 'j')}});
    // Runs of neighbours, single blocks, blocks over data and over holes, and two outside the window.
    std::unordered_map<uint32_t, sdcard::CardBlock> written;
    for(uint32_t block : {1u, 3u, 4u, 5u, 9u, 10u, 11u, 13u, 30u, 40u, 41u, 63u}) {
        sdcard::CardBlock bytes;
        // The block number shifts the byte pattern, so the blocks used here all differ and one put
        // in the wrong place is noticed.
        for(uint32_t i = 0; i < kBlock; i++) bytes[i] = uint8_t(block * 7 + i);
        written[block] = bytes;
    }
    std::string problem;
    // The window is 60 blocks from block 2, that is 2 to 61, which leaves out written blocks 1 and
    // 63.
    ASSERT_TRUE(runner::card_copy_write(card, written, 2, 60, out, &problem)) << problem;
    std::string expected = contents(card).substr(2 * kBlock, 60 * kBlock);
    for(const auto& [block, bytes] : written) {
        if(block < 2 || block >= 62) continue;
        // Positions are relative to the window: card block 9 lands at block 7 of the volume.
        expected.replace((block - 2) * kBlock, kBlock, reinterpret_cast<const char*>(bytes.data()), kBlock);
    }
    EXPECT_EQ(fs::file_size(out), uintmax_t(60 * kBlock));
    EXPECT_TRUE(contents(out) == expected);
}

// Two cards over one image are the same where each block either side wrote holds the same bytes
// on the other, written there or the image's own.
TEST(CutCheck, CardsAreTheSameOnlyWhereEveryWrittenBlockMatches) {
    Scratch scratch;
    const std::string card = scratch.path + "/card.img";
    constexpr uint32_t kBlock = sdcard::kCardBlockSize;
    // Block 2 holds 'i' and its neighbours are holes, so writing 'i' to block 2 or zeros to block
    // 3 changes nothing.
    make_sparse(card, 16 * kBlock, {{2 * kBlock, std::string(kBlock, 'i')}});
    auto filled = [](char c) {
        sdcard::CardBlock bytes;
        bytes.fill(uint8_t(c));
        return bytes;
    };
    using Written = std::unordered_map<uint32_t, sdcard::CardBlock>;
    const Written some = {{1, filled('a')}, {5, filled('b')}};
    struct Case {
        const char* what;
        Written a, b;
        bool same;
    } cases[] = {
        {"the same blocks", some, some, true},
        {"nothing written on either", {}, {}, true},
        {"one block differs", some, {{1, filled('a')}, {5, filled('c')}}, false},
        {"a block only one side wrote", some, {{1, filled('a')}}, false},
        {"the image's own bytes written again", {{2, filled('i')}, {3, filled(0)}}, {}, true},
        {"... and the other way round", {}, {{2, filled('i')}, {3, filled(0)}}, true},
        {"over data", {{2, filled('j')}}, {}, false},
        {"over a hole", {}, {{3, filled('k')}}, false},
    };
    // Rows with one side empty appear in both directions, since a comparison that walked the
    // blocks of one side alone would miss what the other wrote.
    for(const Case& c : cases) EXPECT_EQ(runner::card_same(card, c.a, c.b), c.same) << c.what;
}

}  // namespace
