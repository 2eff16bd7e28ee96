// The card tool as a person uses it, judged with mtools and fsck: names in UTF-8 both ways, a
// failed copy that leaves nothing behind, and cards of every size it accepts.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/common/sparse_copy.h"

namespace fs = std::filesystem;

namespace {

// The locale is set for this command alone, so that the tools treat names as UTF-8. Standard error
// is merged into the output, which lets tests look for file names in error messages. Returns -1 if
// the shell cannot be started or the command did not exit normally.
int sh(const std::string& command, std::string* output) {
    FILE* pipe = popen(("LC_ALL=C.UTF-8 " + command + " 2>&1").c_str(), "r");
    if(!pipe) return -1;
    output->clear();
    char buffer[4096];
    for(size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Within single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string q(const std::string& text) {
    std::string quoted = "'";
    for(char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The arguments reach the shell as they are, so callers pass paths through q first.
std::string card(const std::string& arguments) {
    return std::string(CARD_TOOL) + " " + arguments;
}

// Checks only how the bytes form sequences, not which characters they encode.
bool valid_utf8(const std::string& text) {
    for(size_t i = 0; i < text.size();) {
        unsigned char lead = text[i];
        // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. 0 marks a
        // byte that cannot start a character, such as 0x94, which is ö in code page 437; a name
        // printed without conversion is caught this way.
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if(length == 0 || i + length > text.size()) return false;
        for(size_t j = 1; j < length; j++) {
            if((static_cast<unsigned char>(text[i + j]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

class CardTool : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("card_tool_test_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    // Fills the file with the repeating alphabet. The folder must exist already, since opening the
    // stream does not create it.
    void write(const std::string& name, size_t size) const {
        std::ofstream out(file(name), std::ios::binary);
        for(size_t i = 0; i < size; i++) out.put(char('a' + i % 26));
    }
    // The first sector of the card's only partition (an old card).
    static unsigned long partition_start(const std::string& image) {
        std::ifstream in(image, std::ios::binary);
        unsigned char mbr[512] = {};
        in.read(reinterpret_cast<char*>(mbr), 512);
        // The partition table starts at byte 446 and the start sector lies 8 bytes into its first
        // entry, least significant byte first: 0, 8, 0, 0 means sector 2048. The cast keeps the
        // top byte from being shifted into the sign bit of an int.
        return mbr[454] | mbr[455] << 8 | mbr[456] << 16 | (unsigned long)mbr[457] << 24;
    }
    static std::string mtools_image(const std::string& image) {
        // mtools takes the byte offset of a volume after "@@", hence sectors times 512.
        return q(image + "@@" + std::to_string(partition_start(image) * 512));
    }
    void expect_fsck_clean(const std::string& image) const {
        std::string out;
        off_t start = off_t(partition_start(image)) * 512;
        std::string problem;
        // fsck.fat expects a bare volume, so everything from the partition's start to the end of
        // the image is copied out first.
        ASSERT_TRUE(sparse_copy::extract(image, start, off_t(fs::file_size(image)) - start, file("volume.img"), &problem))
            << problem;
        // With -n it only reports and changes nothing; any finding makes the exit status nonzero.
        EXPECT_EQ(sh("fsck.fat -n " + q(file("volume.img")), &out), 0) << out;
    }

    fs::path dir_;
};

TEST_F(CardTool, NamesAreUtf8BothWays) {
    const std::string image = file("card.img");
    std::string out;
    ASSERT_EQ(sh(card("create " + q(image) + " --size 64M --old"), &out), 0) << out;
    write("Größe.txt", 1000);
    ASSERT_EQ(sh(card("put " + q(image) + " bkp " + q(file("Größe.txt")) + " /Größe.txt"), &out), 0) << out;
    ASSERT_EQ(sh("mdir -b -i " + mtools_image(image) + " ::", &out), 0) << out;
    EXPECT_NE(out.find("Größe.txt"), std::string::npos) << out;

    // A name written by another tool, with a character code page 437 lacks.
    write("other", 10);
    // mcopy writes the name itself, so the listing below is tested on a long name that the card
    // tool did not produce.
    ASSERT_EQ(sh("mcopy -i " + mtools_image(image) + " " + q(file("other")) + " " + q("::/Ünïcode ☃.txt"), &out), 0)
        << out;
    ASSERT_EQ(sh(card("ls " + q(image) + " bkp /"), &out), 0) << out;
    EXPECT_TRUE(valid_utf8(out)) << out;
    EXPECT_NE(out.find("Größe.txt  1000"), std::string::npos) << out;
    // Only the part before the snowman is compared, because that character has no counterpart in
    // the code page.
    EXPECT_NE(out.find("Ünïcode"), std::string::npos) << out;

    ASSERT_EQ(sh(card("get " + q(image) + " bkp /Größe.txt " + q(file("back.txt"))), &out), 0) << out;
    EXPECT_EQ(fs::file_size(file("back.txt")), 1000u);
    // Getting the root copies the whole tree into a folder, unlike the single file above.
    ASSERT_EQ(sh(card("get " + q(image) + " bkp / " + q(file("all"))), &out), 0) << out;
    EXPECT_TRUE(fs::exists(file("all/Größe.txt")));

    // A name the card's names cannot carry here is refused, by name.
    write("snow☃.txt", 10);
    // Exit status 1 is a failed operation; a size that create refuses gives 2 in the last test.
    EXPECT_EQ(sh(card("put " + q(image) + " bkp " + q(file("snow☃.txt")) + " /snow☃.txt"), &out), 1);
    EXPECT_NE(out.find("snow☃.txt"), std::string::npos) << out;
    expect_fsck_clean(image);
}

TEST_F(CardTool, FailedPutLeavesNothingAndNamesTheFile) {
    const std::string image = file("card.img");
    std::string out;
    ASSERT_EQ(sh(card("create " + q(image) + " --size 2M --old"), &out), 0) << out;
    fs::create_directories(file("in"));
    write("in/small.txt", 100);
    // 3 << 20 is 3145728 bytes, more than the whole 2M card holds, so this copy must fail.
    write("in/zlarge.bin", 3 << 20);
    EXPECT_EQ(sh(card("put " + q(image) + " bkp " + q(file("in")) + " /in"), &out), 1);
    EXPECT_NE(out.find("zlarge.bin"), std::string::npos) << out;
    ASSERT_EQ(sh("mdir -b -/ -i " + mtools_image(image) + " ::", &out), 0) << out;
    // The small file of the same folder stays: only the file that failed is taken away, not the
    // whole put.
    EXPECT_NE(out.find("small.txt"), std::string::npos) << out;
    EXPECT_EQ(out.find("zlarge.bin"), std::string::npos) << out;
    expect_fsck_clean(image);
}

TEST_F(CardTool, CreateNamesTheSmallestCardALayoutFits) {
    struct Layout {
        const char* size;
        std::string options;
    };
    for(const Layout& layout : {Layout{"64M", ""}, Layout{"100M", "--fs fat32"}}) {
        SCOPED_TRACE(layout.options);
        std::string out;
        ASSERT_EQ(sh(card("create " + q(file("small.img")) + " --size " + layout.size + " " + layout.options), &out), 2);
        // A refused size must not leave an image behind.
        EXPECT_FALSE(fs::exists(file("small.img")));
        size_t at = out.find("smallest card for it is ");
        ASSERT_NE(at, std::string::npos) << out;
        // 24 is the length of the searched phrase, so the number starts right after it; stoul
        // stops at the first character that is not a digit.
        unsigned long smallest = std::stoul(out.substr(at + 24));
        EXPECT_EQ(sh(card("create " + q(file("fits.img")) + " --size " + std::to_string(smallest) + "M " + layout.options),
                     &out),
                  0)
            << out;
        // One megabyte less has to be refused, which shows that the size named is the exact limit
        // and not just one that works.
        EXPECT_EQ(sh(card("create " + q(file("fits.img")) + " --size " + std::to_string(smallest - 1) + "M " +
                          layout.options),
                     &out),
                  2)
            << out;
    }
    for(const char* size : {"1M", "4M", "32M", "64M"}) {
        SCOPED_TRACE(size);
        std::string out;
        // Each pass creates the card under the same name, so create must replace the image of the
        // previous size.
        ASSERT_EQ(sh(card("create " + q(file("old.img")) + " --size " + size + " --old"), &out), 0) << out;
        write("f.txt", 500);
        ASSERT_EQ(sh(card("put " + q(file("old.img")) + " bkp " + q(file("f.txt")) + " /f.txt"), &out), 0) << out;
        expect_fsck_clean(file("old.img"));
    }
}

}  // namespace
