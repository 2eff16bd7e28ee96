// The resource archive: extraction of archives made by GNU tar, hostile and damaged archives,
// the compressed stream, progress, the filter and converter, and the retry on open.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "lib/toolbox/tar/tar_archive.h"
#include "platform/tar/tar.h"
#include "tests/unit/update_lib/memory_storage.h"
#include "tests/unit/update_lib/test_files.h"
#include "tools/common/hsds_container.h"

namespace fs = std::filesystem;
using memory_storage::log_contains;

namespace {

constexpr const char* kArchive = "/ext/res.tar";

struct Entry {
    std::string name;
    std::string data;
    bool directory = false;
};

// Runs the tar writer into a vector. Names go in as given, even ../evil, so a test can make
// archives that try to leave the destination. The checks are EXPECT because ASSERT returns without
// a value, which a function with a result does not allow.
std::vector<uint8_t> make_archive(const std::vector<Entry>& entries) {
    std::vector<uint8_t> out;
    // Writing is the one callback supplied: it appends to the vector passed to tar_alloc as
    // context. A file takes a header of 512 bytes and its data padded to a multiple of 512, and
    // tar_finalize adds 1024 bytes of zeros. The offsets damaged in the tests below follow from
    // that.
    TarIo io = {nullptr,
                [](void* context, const void* data, size_t size) {
                    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
                    bytes->insert(bytes->end(), (const uint8_t*)data, (const uint8_t*)data + size);
                    return true;
                },
                nullptr, nullptr};
    Tar* tar = tar_alloc(&io, &out);
    for(const auto& entry : entries) {
        if(entry.directory) {
            EXPECT_EQ(tar_write_dir_header(tar, entry.name.c_str()), TarOk);
        } else {
            EXPECT_EQ(tar_write_file_header(tar, entry.name.c_str(), entry.data.size()), TarOk);
            EXPECT_EQ(tar_write_data(tar, entry.data.data(), entry.data.size()), TarOk);
        }
    }
    EXPECT_EQ(tar_finalize(tar), TarOk);
    tar_free(tar);
    return out;
}

// Places the archive on the card and extracts it to /ext, giving false whether opening or the walk
// fails. It does not reset the card, so a test can set up busy paths first and look at the files
// afterwards.
bool unpack(const std::vector<uint8_t>& archive, TarOpenMode mode = TarOpenModeRead,
            TarArchiveNameConverter converter = nullptr, tar_unpack_file_cb filter = nullptr, void* context = nullptr) {
    memory_storage::state().files[kArchive] = archive;
    TarArchive* tar = tar_archive_alloc(reinterpret_cast<Storage*>(1));
    bool ok = tar_archive_open(tar, kArchive, mode);
    if(ok) {
        tar_archive_set_file_callback(tar, filter, context);
        ok = tar_archive_unpack_to(tar, "/ext", converter);
    }
    tar_archive_free(tar);
    return ok;
}

// An absent file gives a marker, because an empty string is the right content for an empty file.
std::string card_text(const std::string& path) {
    auto& files = memory_storage::state().files;
    auto it = files.find(path);
    return it == files.end() ? "<missing>" : std::string(it->second.begin(), it->second.end());
}

TEST(TarArchive, ExtractsWhatGnuTarWrote) {
    fs::path folder = test_files::temp_folder("gnu");
    // 126 characters: split into the ustar prefix, or a GNU long-name entry.
    std::string long_name = std::string(60, 'd') + "/" + std::string(60, 'n');
    test_files::write_host(folder / "tree/fonts/a.bin", test_files::bytes("font data"));
    test_files::write_host(folder / "tree/fonts/empty", {});
    // 40000 bytes fill 78 blocks of 512 and part of a 79th, so the reader has to drop the padding
    // after the data.
    test_files::write_host(folder / "tree/big.bin", std::vector<uint8_t>(40000, 0xA5));
    test_files::write_host(folder / ("tree/deep/" + long_name), test_files::bytes("long"));
    fs::create_symlink("a.bin", folder / "tree/fonts/link");
    struct {
        const char* format;
        bool long_names;
    } formats[] = {{"ustar", true}, {"gnu", true}, {"v7", false}};
    for(const auto& format : formats) {
        // v7 headers have neither a prefix field nor long-name entries, so the 126 characters
        // under deep do not fit and that folder is left out.
        std::string members = format.long_names ? "fonts big.bin deep" : "fonts big.bin";
        fs::path archive = folder / (std::string(format.format) + ".tar");
        ASSERT_TRUE(test_files::run("tar --format=" + std::string(format.format) + " -C " + (folder / "tree").string() +
                                    " -cf " + archive.string() + " " + members))
            << format.format;
        memory_storage::reset();
        EXPECT_TRUE(unpack(test_files::read_host(archive))) << format.format;
        EXPECT_EQ(card_text("/ext/fonts/a.bin"), "font data") << format.format;
        EXPECT_EQ(card_text("/ext/fonts/empty"), "") << format.format;
        EXPECT_EQ(memory_storage::state().files["/ext/big.bin"], std::vector<uint8_t>(40000, 0xA5)) << format.format;
        EXPECT_EQ(memory_storage::state().files.count("/ext/fonts/link"), 0u) << format.format;
        EXPECT_TRUE(log_contains("W [TarArch] not extracting unsupported type \"fonts/link\"")) << format.format;
        EXPECT_TRUE(log_contains("I [TarArch] Restoring '/ext'")) << format.format;
        if(format.long_names) {
            EXPECT_EQ(card_text("/ext/deep/" + long_name), "long") << format.format;
        }
    }
}

TEST(TarArchive, NamesThatLeaveTheDestinationAreSkipped) {
    memory_storage::reset();
    // The memory storage aborts on any write outside /ext: surviving the unpack is half the test.
    auto archive = make_archive({
        {"../evil", "x"},
        {"/abs", "x"},
        {"up/../../x", "", true},
        {"a\\..\\..\\b", "x"},
        {"sub/.. /c", "x"},
        {"good.txt", "fine"},
    });
    EXPECT_TRUE(unpack(archive));
    EXPECT_EQ(card_text("/ext/good.txt"), "fine");
    EXPECT_EQ(memory_storage::state().files.size(), 2u);  // the archive and good.txt
    // The names cover a leading .., an absolute path, .. in the middle, backslashes as separators,
    // and .. followed by a space, which a comparison with exactly .. would miss. Each is logged
    // under the name stored in the archive.
    for(const char* name : {"../evil", "/abs", "up/../../x", "a\\..\\..\\b", "sub/.. /c"}) {
        EXPECT_TRUE(log_contains(std::string("W [TarArch] unsafe path: skipping entry \"") + name + "\"")) << name;
    }
}

// Both entries take two blocks, so the header of b.txt starts at 1024. Flipping the lowest bit
// there turns its b into c while the stored checksum stays as it was. Zero blocks alone pass as an
// empty archive, but a file of no bytes does not, and neither do whole entries without end
// records.
TEST(TarArchive, DamagedArchivesFailTheWalk) {
    auto archive = make_archive({{"a.txt", "aaaa"}, {"b.txt", "bbbb"}});
    auto no_end = archive;
    no_end.resize(4 * 512);  // two headers and their data, no end records
    auto bad_checksum = archive;
    bad_checksum[512 * 2] ^= 1;  // the second header's name
    struct {
        const char* what;
        std::vector<uint8_t> archive;
        bool ok;
    } cases[] = {
        {"only zeros", std::vector<uint8_t>(1024, 0), true},
        {"no end record", no_end, false},
        {"bad checksum", bad_checksum, false},
        {"empty file", {}, false},
        {"short header", std::vector<uint8_t>(archive.begin(), archive.begin() + 300), false},
    };
    for(const auto& c : cases) {
        memory_storage::reset();
        EXPECT_EQ(unpack(c.archive), c.ok) << c.what;
    }
    memory_storage::reset();
    EXPECT_EQ(card_text("/ext/a.txt"), "<missing>");
    EXPECT_FALSE(unpack(bad_checksum));
    EXPECT_EQ(card_text("/ext/a.txt"), "aaaa");  // what came before the damage stays
}

bool survey(const std::vector<uint8_t>& archive, TarSurvey& result, uint32_t unit = 4096) {
    memory_storage::state().files[kArchive] = archive;
    TarArchive* tar = tar_archive_alloc(reinterpret_cast<Storage*>(1));
    bool ok = tar_archive_open(tar, kArchive, TarOpenModeRead) && tar_archive_survey(tar, unit, &result);
    tar_archive_free(tar);
    return ok;
}

// The walk over the headers agrees with unpacking on every archive, and counts what unpacking
// creates in whole clusters.
TEST(TarArchive, SurveyGivesUnpackingsVerdictAndSpace) {
    // In blocks of 512, the header of d is block 0, that of a.txt is 1 and its 5000 bytes are 2 to
    // 11. b.txt starts at 12, ../up at 14, and the end records are 16 and 17. Cutting at 512 * 3
    // leaves one of the ten data blocks.
    auto good = make_archive({{"d", "", true}, {"d/a.txt", std::string(5000, 'a')}, {"b.txt", "b"}, {"../up", "x"}});
    auto cut_in_data = good;
    cut_in_data.resize(512 * 3);  // inside a.txt's data
    auto compressed = hsds_compress(good, 13, 6);
    auto bad_checksum = good;
    bad_checksum[512] ^= 1;  // a.txt's header
    struct {
        const char* what;
        std::vector<uint8_t> archive;
        bool ok;
    } cases[] = {
        {"good", good, true},
        {"only zeros", std::vector<uint8_t>(1024, 0), true},
        {"cut in the data", cut_in_data, false},
        {"no end record", std::vector<uint8_t>(good.begin(), good.end() - 1024), false},
        {"compressed", compressed, false},
        {"bad checksum", bad_checksum, false},
        {"empty file", {}, false},
    };
    // The same bytes go through both walks, so a change that makes just one of them stricter fails
    // here.
    for(const auto& c : cases) {
        memory_storage::reset();
        TarSurvey result;
        EXPECT_EQ(survey(c.archive, result), c.ok) << c.what;
        memory_storage::reset();
        EXPECT_EQ(unpack(c.archive), c.ok) << c.what;
    }
    memory_storage::reset();
    TarSurvey result;
    ASSERT_TRUE(survey(good, result));
    EXPECT_EQ(result.files, 2u);
    EXPECT_EQ(result.folders, 1u);
    EXPECT_EQ(result.skipped, 1u);
    EXPECT_EQ(result.file_bytes, 5001u);
    // One cluster for the folder d, two for the 5000 bytes and one for the single byte make 16384.
    // The skipped ../up adds nothing.
    EXPECT_EQ(result.space_needed, 4096u + 8192u + 4096u);
}

// Eleven octal sevens declare 8589934591 bytes where 1536 follow the header. The walk has to fail
// when the file runs out, not go on until the declared size is reached.
TEST(TarArchive, HugeDeclaredSizeFailsWithoutHanging) {
    auto huge = make_archive({{"h.bin", "x"}});
    memcpy(&huge[124], "77777777777", 11);  // about 8 GiB of data that is not there
    unsigned sum = 0;
    // The checksum has to match again, or the archive would be refused for that and not for its
    // size. In tar it is the sum of the header's bytes with the checksum field counted as spaces.
    // snprintf then writes six octal digits and a null, and the eighth byte stays a space.
    memset(&huge[148], ' ', 8);
    for(int i = 0; i < 512; i++) sum += huge[i];
    snprintf(reinterpret_cast<char*>(&huge[148]), 8, "%06o", sum);
    memory_storage::reset();
    EXPECT_FALSE(unpack(huge));
}

TEST(TarArchive, CompressedStreamExtractsTheSame) {
    auto archive = make_archive({{"d", "", true}, {"d/one.txt", std::string(5000, 'q')}, {"two.txt", "2"}});
    memory_storage::reset();
    EXPECT_TRUE(unpack(hsds_compress(archive, 10, 5), TarOpenModeReadHeatshrink));
    EXPECT_EQ(card_text("/ext/d/one.txt"), std::string(5000, 'q'));
    EXPECT_EQ(card_text("/ext/two.txt"), "2");

    auto wrong_magic = hsds_compress(archive, 10, 5);
    wrong_magic[0] = 'X';
    memory_storage::reset();
    memory_storage::state().files[kArchive] = wrong_magic;
    // A wrong first byte and a missing file are both caught by the open itself, and the archive
    // object is freed after a failed open too.
    TarArchive* tar = tar_archive_alloc(reinterpret_cast<Storage*>(1));
    EXPECT_FALSE(tar_archive_open(tar, kArchive, TarOpenModeReadHeatshrink));
    tar_archive_free(tar);
    tar = tar_archive_alloc(reinterpret_cast<Storage*>(1));
    EXPECT_FALSE(tar_archive_open(tar, "/ext/none", TarOpenModeRead));
    tar_archive_free(tar);

    auto cut = hsds_compress(archive, 10, 5);
    cut.resize(cut.size() / 2);
    memory_storage::reset();
    EXPECT_FALSE(unpack(cut, TarOpenModeReadHeatshrink));
}

TEST(TarArchive, ProgressGrowsWithTheReadPositionAndStaysBelow100) {
    std::vector<Entry> entries;
    for(int i = 0; i < 10; i++) entries.push_back({"f" + std::to_string(i), std::string(3000, (char)('a' + i))});
    memory_storage::reset();
    memory_storage::state().files[kArchive] = make_archive(entries);
    TarArchive* tar = tar_archive_alloc(reinterpret_cast<Storage*>(1));
    ASSERT_TRUE(tar_archive_open(tar, kArchive, TarOpenModeRead));
    struct Context {
        TarArchive* tar;
        std::vector<int> progress;
    } context{tar, {}};
    // The filter serves as a probe: it is called for each entry during the walk, notes the read
    // position and returns true so that the file is still extracted.
    tar_archive_set_file_callback(
        tar,
        [](const char*, bool, void* c) {
            auto* ctx = static_cast<Context*>(c);
            int32_t processed, total;
            EXPECT_TRUE(tar_archive_get_read_progress(ctx->tar, &processed, &total));
            // The + 1 keeps the result below 100 even at the end of the file: the archive has 10 *
            // (512 + 3072) + 1024 = 36864 bytes, and 3686400 / 36865 gives 99.
            ctx->progress.push_back(processed * 100 / (total + 1));
            return true;
        },
        &context);
    EXPECT_TRUE(tar_archive_unpack_to(tar, "/ext", nullptr));
    tar_archive_free(tar);
    ASSERT_EQ(context.progress.size(), 10u);
    EXPECT_TRUE(std::is_sorted(context.progress.begin(), context.progress.end()));
    // is_sorted accepts equal values, so a progress that stands still is caught here.
    EXPECT_LT(context.progress.front(), context.progress.back());
    EXPECT_LT(context.progress.back(), 100);
}

// The filter gets the name stored in the archive, and the converter changes just the name used on
// the card. That is why the log says keep.txt while the file is keep.txt.new.
TEST(TarArchive, FilterAndConverter) {
    auto archive = make_archive({{"keep.txt", "k"}, {"drop.txt", "d"}});
    memory_storage::reset();
    EXPECT_TRUE(unpack(
        archive, TarOpenModeRead,
        [](MavoString* name) { mavo_string_cat_str(name, ".new"); },
        [](const char* name, bool, void*) { return std::string(name) != "drop.txt"; }));
    EXPECT_EQ(card_text("/ext/keep.txt.new"), "k");
    EXPECT_EQ(card_text("/ext/drop.txt"), "<missing>");
    EXPECT_TRUE(log_contains("W [TarArch] filter: skipping entry \"drop.txt\""));
    EXPECT_TRUE(log_contains("D [TarArch] Extracting 1 bytes to 'keep.txt'"));
}

TEST(TarArchive, OpenIsRetriedWhileTheStorageIsBusy) {
    auto archive = make_archive({{"busy.txt", "b"}});
    memory_storage::reset();
    memory_storage::state().busy = {"/ext/busy.txt"};
    // Ten tries are allowed. The third failure leaves seven, as the log line shows, and the waits
    // add up to 3 * 25 = 75 ms before the fourth try succeeds.
    memory_storage::state().busy_failures = 3;
    EXPECT_TRUE(unpack(archive));
    EXPECT_EQ(card_text("/ext/busy.txt"), "b");
    EXPECT_TRUE(log_contains("W [TarArch] Failed to open '/ext/busy.txt', reties: 7"));
    EXPECT_EQ(memory_storage::state().delays_ms, 75u);

    memory_storage::reset();
    memory_storage::state().busy = {"/ext/busy.txt"};
    // The tenth failure uses up the last try, so the counter reads 0 and the whole unpacking
    // fails.
    memory_storage::state().busy_failures = 10;
    EXPECT_FALSE(unpack(archive));
    EXPECT_TRUE(log_contains("reties: 0"));
}

}  // namespace

namespace {

// A GNU long name past what the reader keeps is skipped rather than extracted under a cut name.
TEST(TarArchive, NameTooLongIsSkippedAndTheWalkGoesOn) {
    fs::path folder = test_files::temp_folder("toolong");
    // The path in the archive has 302 characters. after.txt is packed behind it, so finding that
    // file on the card shows that the walk got past the skipped entry.
    std::string deep = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
    test_files::write_host(folder / "tree" / deep, test_files::bytes("deep"));
    test_files::write_host(folder / "tree/after.txt", test_files::bytes("after"));
    fs::path archive = folder / "long.tar";
    ASSERT_TRUE(test_files::run("tar --format=gnu -C " + (folder / "tree").string() + " -cf " + archive.string() + " " +
                                std::string(100, 'a') + " after.txt"));
    memory_storage::reset();
    EXPECT_TRUE(unpack(test_files::read_host(archive)));
    EXPECT_EQ(card_text("/ext/after.txt"), "after");
    EXPECT_TRUE(log_contains("W [TarArch] name too long: skipping entry"));
    // Looks for the file under a cut name, which would contain ccc if three or more of the last
    // hundred letters were kept.
    for(const auto& file : memory_storage::state().files) EXPECT_EQ(file.first.find("ccc"), std::string::npos);
}

}  // namespace
