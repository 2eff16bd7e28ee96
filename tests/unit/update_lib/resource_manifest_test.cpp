// The resource manifest: reading both ways, and the clean-up of the resource set it lists.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/toolbox/update_lib/resource_cleanup.h"
#include "lib/toolbox/update_lib/resource_manifest.h"
#include "tests/unit/update_lib/memory_storage.h"
#include "tests/unit/update_lib/test_files.h"

using memory_storage::log_contains;

namespace {

// The first half is in small letters and the second in capitals, so lines built with it pass only
// if the reader takes both kinds of hex digit.
constexpr const char* kHash = "0123456789abcdef0123456789ABCDEF";

std::string file_line(const std::string& path, const std::string& size = "5", const std::string& hash = kHash) {
    return "F:" + hash + ":" + size + ":" + path + "\n";
}

// Puts the text on a freshly reset card and walks it in one direction, giving each entry as type
// number, size and name. In the expected lists 1 stands for a V line, 2 for T, 3 for D and 4 for
// F.
std::vector<std::string> read_all(const std::string& text, bool backward) {
    memory_storage::reset().files["/ext/Manifest"] = test_files::bytes(text);
    ResourceManifestReader* reader = resource_manifest_reader_alloc(reinterpret_cast<Storage*>(1));
    EXPECT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
    if(backward) resource_manifest_reader_seek_to_end(reader);
    std::vector<std::string> entries;
    for(ResourceManifestEntry* entry;
        (entry = backward ? resource_manifest_reader_previous(reader) : resource_manifest_reader_next(reader));) {
        entries.push_back(std::to_string(entry->type) + " " + std::to_string(entry->size) + " " +
                          mavo_string_get_cstr(entry->name));
        // Ends the walk if a reader keeps returning the same entry, so the test fails on the
        // comparison instead of hanging.
        if(entries.size() > 100) break;
    }
    resource_manifest_reader_free(reader);
    return entries;
}

// Nine lines give six entries: the blank line, the X line and the hash of 31 digits are passed
// over. The carriage return and the spaces around D:fonts are trimmed, and a file's name is what
// follows the third colon, so dir/with:colon.txt stays whole.
TEST(ResourceManifest, ReadsEntriesAndSkipsWhatItCannotUse) {
    std::string text = "V:1\r\n"
                       "T:1700000000\n"
                       "\n"
                       "  D:fonts  \n"
                       "X:unknown line\n" +
                       file_line("fonts/a.bin", "123") + file_line("short", "1", std::string(kHash).substr(1)) +
                       file_line("dir/with:colon.txt", "7") + "D:fonts/sub\n";
    std::vector<std::string> expected = {"1 0 1", "2 0 1700000000", "3 0 fonts", "4 123 fonts/a.bin",
                                         "4 7 dir/with:colon.txt", "3 0 fonts/sub"};
    EXPECT_EQ(read_all(text, false), expected);

    memory_storage::reset().files["/ext/Manifest"] = test_files::bytes(file_line("x"));
    ResourceManifestReader* reader = resource_manifest_reader_alloc(reinterpret_cast<Storage*>(1));
    ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
    ResourceManifestEntry* entry = resource_manifest_reader_next(reader);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->hash[0], 0x01);
    EXPECT_EQ(entry->hash[15], 0xEF);
    resource_manifest_reader_free(reader);
}

// A bad hash costs one line, but an empty size ends the walk, so the well-formed D:c is not
// returned.
TEST(ResourceManifest, FileLineWithoutSizeEndsTheReading) {
    std::string text = "D:a\n" + file_line("b", "") + "D:c\n";
    std::vector<std::string> expected = {"3 0 a"};
    EXPECT_EQ(read_all(text, false), expected);
}

// Parents are listed before what they hold, so the reversed order gives a/b before a. Folder
// removal depends on this, since a folder that still holds something stays.
TEST(ResourceManifest, ReadsBackwardFromTheEnd) {
    std::string text = "V:1\nD:a\n" + file_line("a/f") + "D:a/b\nD:c\n";
    std::vector<std::string> expected = {"3 0 c", "3 0 a/b", "4 5 a/f", "3 0 a", "1 0 1"};
    EXPECT_EQ(read_all(text, true), expected);
}

// A skipped line read forwards would yield the entry after it again, for ever.
TEST(ResourceManifest, BackwardReadingStepsOverSkippedLines) {
    std::string short_hash = file_line("s", "1", std::string(kHash).substr(1));
    std::string text = short_hash + "D:a\n" + short_hash + "X:junk\n\n" + file_line("a/f") + short_hash + "D:b\n\n";
    std::vector<std::string> expected = {"3 0 b", "4 5 a/f", "3 0 a"};
    EXPECT_EQ(read_all(text, true), expected);
    // The last line counts even though no line break closes it.
    std::vector<std::string> no_newline = {"3 0 b", "3 0 a"};
    EXPECT_EQ(read_all("D:a\nD:b", true), no_newline);
}

struct Observed {
    std::vector<std::string> events;
    std::string kill_card_at;  // the phase at whose start the card stops answering
};

bool cleanup(Observed& observed) {
    ResourceCleanupObserver observer = {
        [](ResourceCleanupPhase phase, void* c) {
            auto* observed = static_cast<Observed*>(c);
            observed->events.push_back(phase == ResourceCleanupPhaseFiles ? "files" : "folders");
            if(observed->events.back() == observed->kill_card_at) memory_storage::state().card_dead = true;
        },
        [](uint8_t progress, void* c) { static_cast<Observed*>(c)->events.push_back(std::to_string(progress)); },
        &observed,
    };
    return resource_cleanup_run(reinterpret_cast<Storage*>(1), RESOURCE_MANIFEST_PATH, "/ext", &observer);
}

// Progress is done * 100 / (count + 1). Five file lines give 0, 16, 33, 50 and 66, as in 4 * 100 /
// 6 = 66, and three folder lines give 0, 25 and 50. The missing file and ../outside are counted
// too, though nothing is removed for them.
TEST(ResourceCleanup, RemovesListedFilesThenFoldersInnermostFirst) {
    auto& card = memory_storage::reset();
    card.folders.insert({"/ext/a", "/ext/a/b", "/ext/keep"});
    card.files["/ext/a/b/1"] = {};
    card.files["/ext/a/2"] = {};
    card.files["/ext/3"] = {};
    card.files["/ext/keep/user.txt"] = {};
    card.files["/ext/Manifest"] = test_files::bytes("V:1\nD:a\nD:a/b\nD:keep\n" + file_line("a/b/1") + file_line("a/2") +
                                                    file_line("3") + file_line("missing") + file_line("../outside"));
    Observed observed;
    cleanup(observed);
    std::vector<std::string> events = {"files", "0", "16", "33", "50", "66", "folders", "0", "25", "50"};
    EXPECT_EQ(observed.events, events);
    // Files go in manifest order, folders in reverse. keep is tried first and stays because
    // user.txt is in it, and that failure does not stop a/b and a from going.
    std::vector<std::string> removed = {"/ext/a/b/1", "/ext/a/2", "/ext/3", "/ext/a/b", "/ext/a"};
    EXPECT_EQ(card.removed, removed);
    EXPECT_EQ(card.files.count("/ext/keep/user.txt"), 1u);
    EXPECT_EQ(card.files.count("/ext/Manifest"), 1u);
    EXPECT_TRUE(log_contains("D [UpdateTask] Cleaning up old manifest"));
    EXPECT_TRUE(log_contains("D [UpdateTask] Removing folder /ext/a/b"));
    EXPECT_TRUE(log_contains("E [UpdateTask] /ext/keep remove failed, cause "));
    EXPECT_TRUE(log_contains("E [UpdateTask] /ext/missing remove failed, cause "));
    EXPECT_TRUE(log_contains("W [UpdateTask] Unsafe path ../outside in manifest, skipped"));
}

// Only "<letter>:" starts a line; an empty name, and a name that is the manifest itself, are never
// removed: the one would be the volume's root, the other the file being read backwards.
TEST(ResourceCleanup, RemovesOnlyWhatExactLinesName) {
    auto& card = memory_storage::reset();
    card.folders.insert({"/ext/a", "/ext/b", "/ext/Manifest2"});
    card.files["/ext/f"] = {};
    // D9/Manifest, D and Da lack the colon after the letter, and the doubled F spoils the line for
    // f. /manifest and MANIFEST both count as the manifest itself, so a leading slash and the case
    // make no difference, while Manifest2 is another name and is removed.
    card.files["/ext/Manifest"] = test_files::bytes("D9/Manifest\nD\nD:\nD:a\nDa\nD:/manifest\nD:b\nF" + file_line("f") +
                                                    file_line("") + file_line("MANIFEST") + "D:Manifest2\n");
    Observed observed;
    EXPECT_TRUE(cleanup(observed));
    std::vector<std::string> removed = {"/ext/Manifest2", "/ext/b", "/ext/a"};
    EXPECT_EQ(card.removed, removed);
    EXPECT_EQ(card.files.count("/ext/Manifest"), 1u);
    EXPECT_EQ(card.files.count("/ext/f"), 1u);
    EXPECT_TRUE(log_contains("W [UpdateTask] Empty path in manifest, skipped"));
    EXPECT_TRUE(log_contains("W [UpdateTask] Manifest names itself as /manifest, skipped"));
    EXPECT_TRUE(log_contains("W [UpdateTask] Manifest names itself as MANIFEST, skipped"));
}

// A card that stops answering while the manifest is read (either way) fails the clean-up; it
// never halts the device.
TEST(ResourceCleanup, CardFaultWhileReadingTheManifestFailsTheCleanup) {
    for(const char* phase : {"files", "folders"}) {
        auto& card = memory_storage::reset();
        card.folders.insert({"/ext/a", "/ext/b"});
        card.files["/ext/Manifest"] = test_files::bytes("D:a\n" + std::string(3000, 'x') + "\nD:b\n");
        Observed observed;
        observed.kill_card_at = phase;
        // A read fault must not pass for the end of the manifest: in the files phase that would
        // look like a manifest without files.
        EXPECT_FALSE(cleanup(observed)) << phase;
        EXPECT_TRUE(card.removed.empty()) << phase;
        EXPECT_TRUE(log_contains("E [UpdateTask] Manifest read failed")) << phase;
    }
}

// Reading backwards costs about one pass over the file, however it is made up.
TEST(ResourceManifest, BackwardReadingCostsAboutOnePass) {
    std::string junk(1 << 20, '\0');
    uint32_t seed = 1;
    for(char& c : junk) {
        // The seed is fixed and unsigned arithmetic wraps at 32 bits, so every run reads the same
        // bytes and a failure can be repeated.
        seed = seed * 1103515245 + 12345;
        c = (char)(seed >> 16);
    }
    // Random bytes break into lines at odd places, the second text is one line of 1 MiB without a
    // break, and the third is 20000 empty lines.
    for(const std::string& text : {junk, std::string(1 << 20, 'D'), std::string(20000, '\n')}) {
        auto& card = memory_storage::reset();
        card.files["/ext/Manifest"] = test_files::bytes(text);
        ResourceManifestReader* reader = resource_manifest_reader_alloc(reinterpret_cast<Storage*>(1));
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        resource_manifest_reader_seek_to_end(reader);
        // Taken after the seek, so the count covers the backward walk alone.
        uint64_t before = card.bytes_read;
        int entries = 0;
        while(resource_manifest_reader_previous(reader) && entries < 1 << 20) entries++;
        EXPECT_FALSE(resource_manifest_reader_failed(reader));
        uint64_t read = card.bytes_read - before;
        std::printf("backward read of %zu bytes: %llu bytes read, %d entries\n", text.size(),
                    (unsigned long long)read, entries);
        // For 1 MiB the limit is 2 * 1048576 + 4096 = 2101248 bytes, and for the 20000 line breaks
        // it is 44096.
        EXPECT_LT(read, 2 * text.size() + 4096);
        resource_manifest_reader_free(reader);
    }
}

// Sizes come from the card, not from the manifest, whose file lines say 5 throughout. big needs
// two clusters of 4096 for its 5000 bytes, small one for its single byte and empty none, which
// makes 12288. The missing file, the folder a, the manifest itself and ../small add nothing.
TEST(ResourceCleanup, SpaceFreedCountsListedFilesThatExistInWholeClusters) {
    auto& card = memory_storage::reset();
    card.folders.insert("/ext/a");
    card.files["/ext/a/big"] = std::vector<uint8_t>(5000);
    card.files["/ext/small"] = std::vector<uint8_t>(1);
    card.files["/ext/empty"] = {};
    card.files["/ext/Manifest"] = test_files::bytes("D:a\n" + file_line("a/big") + file_line("small") + file_line("empty") +
                                                    file_line("missing") + file_line("a") + file_line("Manifest") +
                                                    file_line("../small"));
    uint64_t freed = 0;
    EXPECT_TRUE(resource_cleanup_space_freed(reinterpret_cast<Storage*>(1), RESOURCE_MANIFEST_PATH, "/ext", 4096, &freed));
    EXPECT_EQ(freed, 8192u + 4096u);

    card.files.erase("/ext/Manifest");
    // freed still holds 12288 here, so the 0 below shows that the call sets the result itself.
    // Having no manifest means nothing to free and is not an error.
    EXPECT_TRUE(resource_cleanup_space_freed(reinterpret_cast<Storage*>(1), RESOURCE_MANIFEST_PATH, "/ext", 4096, &freed));
    EXPECT_EQ(freed, 0u);
}

// The clean-up stops before it announces a phase, so the observer hears nothing.
TEST(ResourceCleanup, MissingManifestRemovesNothing) {
    memory_storage::reset().files["/ext/a"] = {};
    Observed observed;
    cleanup(observed);
    EXPECT_TRUE(observed.events.empty());
    EXPECT_TRUE(memory_storage::state().removed.empty());
    EXPECT_TRUE(log_contains("W [UpdateTask] No existing manifest"));
}

}  // namespace

namespace {

// Reading forwards ends at a file line without a size; reading backwards from the end meets the
// folders listed after it, more than were counted.
TEST(ResourceCleanup, ProgressStaysBelow100WhenBackwardReadingMeetsUncountedFolders) {
    auto& card = memory_storage::reset();
    card.folders.insert({"/ext/a", "/ext/b", "/ext/c", "/ext/d"});
    // Reading forwards counts D:a alone, so progress is done * 100 / 2. Backwards, d, c and b are
    // reported as 0, 50 and 50 again: the third would be 2 * 100 / 2 = 100 if the number done were
    // not held at the count. No fourth report comes for a, which lies before the file line.
    card.files["/ext/Manifest"] = test_files::bytes("D:a\n" + file_line("x", "") + "D:b\nD:c\nD:d\n");
    Observed observed;
    cleanup(observed);
    std::vector<std::string> events = {"files", "folders", "0", "50", "50"};
    EXPECT_EQ(observed.events, events);
}

}  // namespace
