// The pointer file and the package validation, run on packages the package builder made.

#include <gtest/gtest.h>

#include <string>

#include "lib/toolbox/update_lib/dfu_file.h"
#include "lib/toolbox/update_lib/update_config.h"
#include "tests/unit/update_lib/memory_storage.h"
#include "tests/unit/update_lib/test_files.h"
#include "tools/package/package_builder.h"

namespace fs = std::filesystem;
using memory_storage::log_contains;

namespace {

// install copies the package into this folder and writes this path into the pointer file, so the
// two have to agree.
constexpr const char* kManifestPath = "/ext/update/pkg/update.json";

// A package with every payload, built on the host and copied into the memory storage.
PackageInputs sample_inputs(const fs::path& folder) {
    test_files::write_host(folder / "in/stage.bin", std::vector<uint8_t>(3000, 0x5A));
    test_files::write_host(folder / "in/firmware.bin", std::vector<uint8_t>(20000, 0x11));
    test_files::write_host(folder / "in/917_fw.rps", std::vector<uint8_t>(700, 0x22));
    test_files::write_host(folder / "in/917_nwp.rps", std::vector<uint8_t>(900, 0x33));
    test_files::write_host(folder / "in/res/fonts/a.bin", test_files::bytes("font"));
    PackageInputs inputs;
    inputs.out_dir = folder / "pkg";
    inputs.stage = folder / "in/stage.bin";
    inputs.dfu_images = {{0x08000000, folder / "in/firmware.bin"}};
    inputs.sil_fw = folder / "in/917_fw.rps";
    inputs.sil_radio_fw = folder / "in/917_nwp.rps";
    inputs.resources = folder / "in/res";
    inputs.timestamp = 1;
    return inputs;
}

// Builds the package on the host and loads it onto a card it has just reset. Changes to the inputs
// therefore have to come before install, and changes to the files on the card after it.
void install(const PackageInputs& inputs) {
    memory_storage::reset();
    std::string error;
    ASSERT_TRUE(package_build(inputs, error)) << error;
    memory_storage::state().folders.insert("/ext/update");
    memory_storage::load_folder(inputs.out_dir, "/ext/update/pkg");
    memory_storage::state().files[UPDATE_POINTER_FILE_PATH] = test_files::bytes(kManifestPath);
}

// Takes the two steps in order: the pointer file gives the manifest path, and loading that path
// gives the verdict. The path is freed before the caller looks at the manifest, so the strings in
// the manifest must not point into it.
UpdateConfigValidation load_from_pointer(UpdateConfig* config) {
    MavoString* path = mavo_string_alloc();
    EXPECT_TRUE(update_config_read_pointer_file(config->storage, path));
    UpdateConfigValidation result = update_config_load(config, mavo_string_get_cstr(path));
    mavo_string_free(path);
    return result;
}

TEST(UpdateConfig, BuiltPackagePassesEveryCheck) {
    install(sample_inputs(test_files::temp_folder("accept")));
    UpdateConfig* config = update_config_alloc();
    EXPECT_EQ(load_from_pointer(config), UpdateConfigValidationOK);
    UpdateManifest* manifest = update_config_get_manifest(config);
    // Loading puts the manifest's folder in front of the file names, so these paths can be opened
    // as they are.
    EXPECT_STREQ(mavo_string_get_cstr(manifest->updater_dfu), "/ext/update/pkg/firmware.dfu");
    EXPECT_STREQ(mavo_string_get_cstr(manifest->updater_resources), "/ext/update/pkg/resources.tar");
    EXPECT_TRUE(log_contains("D [Updater] Update path read: '/ext/update/pkg/update.json'"));
    EXPECT_TRUE(log_contains("I [Updater] Updater stage from manifest: /ext/update/pkg/stage.bin"));

    File* dfu = storage_file_alloc(config->storage);
    ASSERT_TRUE(storage_file_open(dfu, mavo_string_get_cstr(manifest->updater_dfu), FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_TRUE(dfu_file_validate_crc(dfu, nullptr, nullptr));
    DfuValidationParams reference = {0x0483, 0xDF11, 0xFFFF};
    // The headers are checked on the handle the CRC check has just used, with no seek between
    // them. The result is a number, 1 here and 0 in the vendor test below.
    EXPECT_EQ(dfu_file_validate_headers(dfu, &reference), 1);
    storage_file_free(dfu);
    update_config_free(config);
}

// Each case breaks one thing in one of two places: defect changes the inputs before the build, and
// after damages the files on the card. The log line is checked beside the code because different
// faults can share a code, such as a stage file that is gone and a manifest that names no stage.
TEST(UpdateConfig, EachSingleDefectGivesItsCodeAndLine) {
    fs::path folder = test_files::temp_folder("defects");
    struct {
        const char* what;
        void (*defect)(PackageInputs&);
        void (*after)();
        UpdateConfigValidation code;
        const char* line;
    } cases[] = {
        {"wrong target", [](PackageInputs& in) { in.target = 21; }, [] {}, UpdateConfigValidationTargetMismatch,
         "E [Updater] Target mismatch: manifest for '21', device is '20'"},
        {"version 2", [](PackageInputs& in) { in.manifest_version = 2; }, [] {},
         UpdateConfigValidationOutdatedManifestVersion, "E [Updater] Manifest version mismatch: expected 1, got 2"},
        {"version 0", [](PackageInputs& in) { in.manifest_version = 0; }, [] {},
         UpdateConfigValidationOutdatedManifestVersion, "Manifest version mismatch: expected 1, got 0"},
        {"stage last byte", [](PackageInputs&) {},
         [] { memory_storage::state().files["/ext/update/pkg/stage.bin"].back() ^= 1; },
         UpdateConfigValidationStageIntegrityError, "E [Updater] Stage /ext/update/pkg/stage.bin CRC mismatch: expected "},
        {"stage missing", [](PackageInputs&) {}, [] { memory_storage::state().files.erase("/ext/update/pkg/stage.bin"); },
         UpdateConfigValidationStageMissing, "E [Updater] Failed to open stage file /ext/update/pkg/stage.bin"},
        {"manifest missing", [](PackageInputs&) {},
         [] { memory_storage::state().files.erase("/ext/update/pkg/update.json"); },
         UpdateConfigValidationManifestPathInvalid, "E [Updater] Failed to open manifest '/ext/update/pkg/update.json'"},
        {"manifest not JSON", [](PackageInputs&) {},
         [] { memory_storage::state().files["/ext/update/pkg/update.json"] = test_files::bytes("{\"version\": 1"); },
         UpdateConfigValidationManifestInvalid, "E [Updater] Failed to read manifest '/ext/update/pkg/update.json'"},
        {"stage absent", [](PackageInputs&) {},
         [] {
             // Valid JSON with the right version and target that leaves out updater_stage, so the
             // check for the stage is the one that stops it.
             memory_storage::state().files["/ext/update/pkg/update.json"] =
                 test_files::bytes(R"({"version": 1, "target": 20, "updater_dfu": "firmware.dfu"})");
         },
         UpdateConfigValidationStageMissing, "E [Updater] Stage path is empty in manifest"},
    };
    for(const auto& c : cases) {
        // Made anew for each case because defect edits the inputs in place, and one change must
        // not carry over into the next build.
        PackageInputs inputs = sample_inputs(folder);
        c.defect(inputs);
        install(inputs);
        // Has to follow install, which resets the card and would undo the damage.
        c.after();
        UpdateConfig* config = update_config_alloc();
        EXPECT_EQ(load_from_pointer(config), c.code) << c.what;
        EXPECT_TRUE(log_contains(c.line)) << c.what;
        update_config_free(config);
    }
}

TEST(UpdateConfig, DfuSuffixOfAnotherVendorFailsTheHeaderCheck) {
    PackageInputs inputs = sample_inputs(test_files::temp_folder("vendor"));
    // The builder gets the other vendor number before it writes the file, so the CRC still matches
    // and the header check alone sees 0x1209 where the reference has 0x0483.
    inputs.dfu_ids.vendor = 0x1209;
    install(inputs);
    File* dfu = storage_file_alloc(nullptr);
    ASSERT_TRUE(storage_file_open(dfu, "/ext/update/pkg/firmware.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_TRUE(dfu_file_validate_crc(dfu, nullptr, nullptr));
    DfuValidationParams reference = {0x0483, 0xDF11, 0xFFFF};
    EXPECT_EQ(dfu_file_validate_headers(dfu, &reference), 0);
    storage_file_free(dfu);
}

// The content is taken as it is: a line break stays, and 300 characters are cut to 255 and still
// accepted. An empty file fails although the read itself reports OK, because 0 bytes give no path.
TEST(UpdatePointer, ReadsTheStoredBytesExactly) {
    struct {
        const char* what;
        std::string content;
        bool present;
        bool ok;
        std::string path;
        const char* line;
    } cases[] = {
        {"plain", "/ext/a/update.json", true, true, "/ext/a/update.json", "D [Updater] Update path read:"},
        {"line break kept", "/ext/a/update.json\n", true, true, "/ext/a/update.json\n", ""},
        {"long", std::string(300, 'x'), true, true, std::string(255, 'x'), ""},
        {"empty", "", true, false, "", "E [Updater] Ptr read failed: OK, Bytes: 0"},
        {"missing", "", false, false, "", "E [Updater] Ptr open failed: /ext/.sys_update.txt, Err: "},
    };
    for(const auto& c : cases) {
        memory_storage::reset();
        if(c.present) memory_storage::state().files[UPDATE_POINTER_FILE_PATH] = test_files::bytes(c.content);
        // Starting with old text shows that the call replaces it rather than adding to it.
        MavoString* path = mavo_string_alloc_set_str("stale");
        EXPECT_EQ(update_config_read_pointer_file(reinterpret_cast<Storage*>(1), path), c.ok) << c.what;
        EXPECT_EQ(mavo_string_get_cstr(path), c.path) << c.what;
        EXPECT_TRUE(log_contains(c.line)) << c.what;
        mavo_string_free(path);
    }
}

// With no slash to cut at, the whole path is taken as the folder, so s.bin is looked for at
// update.json/s.bin. No such file is on the card, so the load ends there, before the CRC of 0
// could matter.
TEST(UpdateConfig, ManifestPathWithoutSlashIsItsOwnFolder) {
    memory_storage::reset();
    memory_storage::state().files["update.json"] =
        test_files::bytes(R"({"version": 1, "target": 20, "updater_stage": "s.bin", "updater_stage_crc32": 0})");
    UpdateConfig* config = update_config_alloc();
    EXPECT_EQ(update_config_load(config, "update.json"), UpdateConfigValidationStageMissing);
    EXPECT_TRUE(log_contains("Failed to open stage file update.json/s.bin"));
    update_config_free(config);
}

}  // namespace
