// The update manifest: conversions of every key, syntax errors and path resolution.

#include <gtest/gtest.h>

#include <string>

#include "lib/toolbox/update_lib/update_manifest.h"
#include "tests/unit/update_lib/memory_storage.h"

namespace {

// Values a manifest holds after parsing; an empty string stands for a path or name that was absent
// or not a string.
struct Expected {
    uint32_t version;
    uint8_t target;
    uint32_t crc;
    const char* stage;
    const char* dfu;
    const char* name;
};

TEST(UpdateManifest, ConvertsEveryKeyByItsRule) {
    // Numbers follow the width of their field. The target keeps its low 8 bits, so 276 gives 276 -
    // 256 = 20 and -1 gives 255. Version and CRC are clamped instead: -3 gives 0, 1e12 gives
    // 4294967295, and 1.9 is cut to 1. A value of the wrong type, such as version "1" or a numeric
    // DFU name, leaves the default. Keys match in any letter case, and an array at the top level
    // is accepted as a manifest with nothing set.
    struct {
        const char* json;
        Expected expected;
    } cases[] = {
        {"{}", {0, 0, 0, "", "", ""}},
        {R"({"version": "1", "target": 276, "updater_dfu": 5})", {0, 20, 0, "", "", ""}},
        {R"({"VERSION": 1.9, "Target": -1, "updater_stage_crc32": 4294967295})", {1, 255, 4294967295u, "", "", ""}},
        {R"({"version": -3, "updater_stage_crc32": 1e12, "updater_stage": "s.bin", "update_name": "n"})",
         {0, 0, 4294967295u, "s.bin", "", "n"}},
        {R"({"updater_dfu": "fw.dfu", "updater_stage": null, "extra": [1, 2]})", {0, 0, 0, "", "fw.dfu", ""}},
        {"[1, 2, 3]", {0, 0, 0, "", "", ""}},
    };
    for(const auto& c : cases) {
        // A new manifest for each case keeps values of one case from passing as defaults in the
        // next.
        UpdateManifest* manifest = updater_manifest_alloc();
        ASSERT_TRUE(updater_manifest_init_from_memory(manifest, c.json, strlen(c.json))) << c.json;
        EXPECT_EQ(updater_manifest_get_version(manifest), c.expected.version) << c.json;
        EXPECT_EQ(updater_manifest_get_target(manifest), c.expected.target) << c.json;
        EXPECT_EQ(updater_manifest_get_updater_stage_crc32(manifest), c.expected.crc) << c.json;
        EXPECT_STREQ(mavo_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathStage)), c.expected.stage);
        EXPECT_STREQ(mavo_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathDfu)), c.expected.dfu);
        EXPECT_STREQ(mavo_string_get_cstr(manifest->update_name), c.expected.name);
        updater_manifest_free(manifest);
    }
}

TEST(UpdateManifest, SyntaxErrorChangesNothing) {
    UpdateManifest* manifest = updater_manifest_alloc();
    const char* good = R"({"version": 1, "updater_dfu": "a.dfu"})";
    ASSERT_TRUE(updater_manifest_init_from_memory(manifest, good, strlen(good)));
    // The first text breaks off after a readable version 2, so it would catch a parser that stored
    // values before the whole text had parsed. The version must still be 1 afterwards.
    for(const char* bad : {"{\"version\": 2,", "not json", "{\"version\" 2}"}) {
        EXPECT_FALSE(updater_manifest_init_from_memory(manifest, bad, strlen(bad))) << bad;
    }
    EXPECT_EQ(manifest->version, 1u);
    EXPECT_STREQ(mavo_string_get_cstr(manifest->updater_dfu), "a.dfu");
    // A path kind outside the enum gives null, not an empty string, so callers can tell the two
    // apart.
    EXPECT_EQ(updater_manifest_get_path(manifest, (UpdateManifestPath)5), nullptr);
    updater_manifest_free(manifest);
}

// Joining trims what surrounds a path: "  sub/dir/file.bin/ " loses its spaces and its final
// slash, and the leading slash of "/firmware.dfu" does not double the one that ends the prefix. An
// empty path has to stay empty, or an absent file would turn into the package folder itself. The
// update name is no path and is left alone.
TEST(UpdateManifest, PrefixesNonEmptyPathsOnly) {
    UpdateManifest* manifest = updater_manifest_alloc();
    const char* json = R"({"updater_stage": "  sub/dir/file.bin/ ", "updater_dfu": "/firmware.dfu",
                           "updater_sil_fw": "", "update_name": "name"})";
    ASSERT_TRUE(updater_manifest_init_from_memory(manifest, json, strlen(json)));
    updater_manifest_prefix_paths(manifest, "/ext/update/pkg/");
    EXPECT_STREQ(mavo_string_get_cstr(manifest->updater_stage), "/ext/update/pkg/sub/dir/file.bin");
    EXPECT_STREQ(mavo_string_get_cstr(manifest->updater_dfu), "/ext/update/pkg/firmware.dfu");
    EXPECT_STREQ(mavo_string_get_cstr(manifest->updater_sil_fw), "");
    EXPECT_STREQ(mavo_string_get_cstr(manifest->update_name), "name");
    updater_manifest_free(manifest);
}

TEST(UpdateManifest, FromFileNeedsContent) {
    auto& storage = memory_storage::reset();
    storage.files["/ext/empty.json"] = {};
    storage.files["/ext/object.json"] = {'{', '}'};
    // storage_file_alloc only stores this pointer in the handle, so null is enough here.
    Storage* record = nullptr;
    File* file = storage_file_alloc(record);
    UpdateManifest* manifest = updater_manifest_alloc();
    ASSERT_TRUE(storage_file_open(file, "/ext/empty.json", FSAM_READ, FSOM_OPEN_EXISTING));
    // An empty file is refused, whereas the two bytes "{}" below are a valid manifest with default
    // values.
    EXPECT_FALSE(updater_manifest_init_from_file(manifest, file));
    storage_file_close(file);
    // The same handle serves both files, which is why it is closed before this second open.
    ASSERT_TRUE(storage_file_open(file, "/ext/object.json", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_TRUE(updater_manifest_init_from_file(manifest, file));
    EXPECT_EQ(manifest->version, 0u);
    // Freeing also closes, so the handle that is still open needs no close of its own.
    storage_file_free(file);
    updater_manifest_free(manifest);
}

}  // namespace
