/*
 * Packs a small folder tree into a tar archive and checks the result by reading it back. One test
 * makes the archive plain and compressed, walks the plain one and expects the other to decompress
 * to the same bytes. The second expects a refusal for a symbolic link, an overlong name and a
 * missing folder.
 */
#include "tests/unit/tar/tar_test_support.h"
#include "tools/common/hsds_container.h"
#include "tools/common/resource_pack.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

void make_resource_tree(const fs::path& root) {
    std::vector<uint8_t> icon(20000);
    // The values 0 to 35 come in runs of up to seven and repeat after 251 bytes, so the data
    // compresses well.
    for(size_t index = 0; index < icon.size(); index++) icon[index] = static_cast<uint8_t>(index % 251 / 7);
    write_file(root / "fonts" / "small.bin", std::vector<uint8_t>(3000, 'f'));
    write_file(root / "icons" / "a" / "battery.bin", icon);
    write_file(root / "icons" / "empty.bin", {});
    write_file(root / "readme.txt", {'r', 'e', 'a', 'd'});
}

} // namespace

TEST(ResourcePack, PacksAFolderPlainAndCompressed) {
    TemporaryFolder folder;
    fs::path source = folder.path / "res";
    make_resource_tree(source);
    std::string error;
    ASSERT_TRUE(resource_pack_folder(source, folder.path / "plain.tar", {}, error)) << error;
    ASSERT_TRUE(resource_pack_folder(source, folder.path / "packed.hsds", {true, 10, 5}, error)) << error;

    Walk walk = tar_walk_memory(read_file(folder.path / "plain.tar"));
    EXPECT_EQ(walk.end, TarErrorNullRecord);
    std::vector<std::string> names;
    for(const auto& entry : walk.entries) {
        names.push_back(entry.name);
        if(entry.type == TarEntryTypeFile) {
            EXPECT_TRUE(entry.data == read_file(source / entry.name)) << entry.name;
        }
    }
    // Folders come before their contents, and names are sorted at each level.
    std::vector<std::string> expected = {"fonts", "fonts/small.bin", "icons", "icons/a",
                                         "icons/a/battery.bin", "icons/empty.bin", "readme.txt"};
    EXPECT_EQ(names, expected);

    auto container = read_file(folder.path / "packed.hsds");
    auto header = hsds_header_decode(container);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->window_sz2, 10);
    EXPECT_EQ(header->lookahead_sz2, 5);
    auto unpacked = hsds_decompress(container);
    ASSERT_TRUE(unpacked.has_value());
    // Two separate calls must yield the same archive, so packing may not depend on anything that
    // changes between them.
    EXPECT_TRUE(*unpacked == read_file(folder.path / "plain.tar"));
    EXPECT_LT(container.size(), unpacked->size() / 2);
}

TEST(ResourcePack, RefusesWhatTheDeviceWouldNotExtract) {
    TemporaryFolder folder;
    fs::path source = folder.path / "res";
    make_resource_tree(source);
    fs::create_symlink("/etc/passwd", source / "icons" / "link");
    std::string error;
    EXPECT_FALSE(resource_pack_folder(source, folder.path / "out.tar", {}, error));
    EXPECT_NE(error.find("icons/link"), std::string::npos) << error;

    // The link is removed so that the next refusal comes from the 120-character name, which has no
    // slash to split it at.
    fs::remove(source / "icons" / "link");
    write_file(source / std::string(120, 'n'), {'x'});
    EXPECT_FALSE(resource_pack_folder(source, folder.path / "out.tar", {}, error));
    EXPECT_FALSE(resource_pack_folder(folder.path / "missing", folder.path / "out.tar", {}, error));
}
