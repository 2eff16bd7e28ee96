// When one cut's installation stands for another's: only where the cuts differ in what it read
// not at all, and elsewhere only in what it wrote over.

#include "tools/runner/cut_reuse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace runner {
namespace {

// Checks the rule that decides whether one cut's installation result can stand for another's, and
// that the recorded inputs behind that decision survive a save and load. A fixture builds a small
// card image and a journal of six writes; a cut numbered n stands for the state after the first n
// of them. The table then pairs two cuts with the blocks and flash pages an installation read or
// wrote, and expects one verdict per row.
constexpr uint32_t kBlocks = 8;

struct Fixture {
    std::string image;
    CutJournal journal;

    Fixture() {
        char name[] = "/tmp/cut-reuse-XXXXXX";
        int fd = mkstemp(name);
        image = name;
        std::string bytes;
        // Block n is filled with the letter 'A' + n, so block 1 holds 'B'; the third write relies
        // on this to restore the image's own bytes.
        for(uint32_t block = 0; block < kBlocks; block++) bytes += std::string(sdcard::kCardBlockSize, char('A' + block));
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
        card(1, 'x');                 // write 1
        card(2, 'y');                 // write 2
        card(1, 'B');                 // write 3: block 1 as the image holds it
        flash(2 * 4096, 8192, 0xFF);  // write 4: an erase over flash pages 2 and 3
        flash(5 * 4096 + 64, 16, 0);  // write 5: a quad word into flash page 5
        card(3, 'z');                 // write 6
    }
    ~Fixture() { unlink(image.c_str()); }

    void card(uint32_t block, char fill) { add(WriteKind::CardBlock, block, sdcard::kCardBlockSize, uint8_t(fill)); }
    void flash(uint32_t offset, uint32_t size, uint8_t fill) {
        // Size alone picks the kind: the 8192-byte write becomes an erase, the 16-byte one a
        // program.
        add(size > 128 ? WriteKind::FlashErase : WriteKind::FlashProgram, offset, size, fill);
    }
    void add(WriteKind kind, uint32_t address, uint32_t size, uint8_t fill) {
        // The entry records where its bytes will start, so it must be pushed before the data grows
        // on the next line.
        journal.entries.push_back({kind, 0, address, size, journal.data.size()});
        journal.data.insert(journal.data.end(), size, fill);
    }
};

TEST(CutReuse, CutsInstallAlikeOnlyWhereTheyDifferInWhatTheInstallationWroteOver) {
    Fixture fixture;
    CutReuse reuse(fixture.journal, fixture.image);
    struct Case {
        const char* what;
        RunInputs inputs;
        uint64_t from, to;
        bool same;
    } cases[] = {
        {"a block read differs", {{1}, {2}, {}, {}}, 1, 3, false},
        {"a block read was rewritten as the image holds it", {{1}, {2}, {}, {}}, 0, 3, true},
        {"a block neither read nor written differs", {{}, {}, {}, {}}, 1, 2, false},
        {"a block written over differs", {{}, {2}, {}, {}}, 1, 2, true},
        {"a block written but read first differs", {{3}, {3}, {}, {}}, 5, 6, false},
        {"flash pages written over whole", {{}, {}, {}, {2, 3, 5}}, 3, 5, true},
        {"the other way round", {{}, {}, {}, {2, 3, 5}}, 5, 3, true},
        {"a flash page the installation never touched", {{}, {}, {}, {2, 3}}, 3, 5, false},
        {"a flash page looked at first", {{}, {}, {5}, {2, 3}}, 3, 5, false},
        {"the same cut", {{1}, {}, {5}, {}}, 4, 4, true},
    };
    // From cut 0 to 3, block 1 goes to 'x' and back to 'B', so reading it does no harm, and block
    // 2 differs but was written over: same outcome. From 1 to 3, block 1 is 'x' against 'B' and
    // was read: not the same.
    for(const Case& c : cases) EXPECT_EQ(reuse.same_outcome(c.inputs, c.from, c.to), c.same) << c.what;
}

TEST(CutReuse, InputsSurviveTheirFile) {
    RunInputs inputs{{1, 7}, {2, 3, 9}, {}, {4096}};
    const std::string path = "/tmp/cut-reuse-inputs-" + std::to_string(getpid());
    ASSERT_TRUE(inputs.save(path));
    RunInputs back;
    ASSERT_TRUE(back.load(path));
    EXPECT_EQ(back.card_seen, inputs.card_seen);
    EXPECT_EQ(back.card_written, inputs.card_written);
    EXPECT_EQ(back.flash_seen, inputs.flash_seen);
    EXPECT_EQ(back.flash_written, inputs.flash_written);
    // The temporary stream closes at the end of the statement, so the junk is on disk before the
    // load.
    std::ofstream(path, std::ios::trunc) << "not inputs";
    EXPECT_FALSE(back.load(path));
    unlink(path.c_str());
}

}  // namespace
}  // namespace runner
