// The package builder's output judged by tools nobody here wrote, and its inspector's verdicts.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/unit/update_lib/test_files.h"
#include "tools/package/dfuse_file.h"
#include "tools/package/package_builder.h"
#include "tools/package/package_inspect.h"

namespace fs = std::filesystem;

namespace {

PackageInputs inputs_in(const fs::path& folder) {
    test_files::write_host(folder / "in/stage.bin", std::vector<uint8_t>(1234, 0x42));
    test_files::write_host(folder / "in/main.bin", std::vector<uint8_t>(30000, 0x17));
    test_files::write_host(folder / "in/module.bin", std::vector<uint8_t>(5000, 0x71));
    test_files::write_host(folder / "in/res/a/b.txt", test_files::bytes("hello\n"));
    test_files::write_host(folder / "in/res/c.txt", test_files::bytes("c"));
    PackageInputs inputs;
    inputs.out_dir = folder / "pkg";
    inputs.stage = folder / "in/stage.bin";
    inputs.dfu_images = {{0x08000000, folder / "in/main.bin"}, {0x08100000, folder / "in/module.bin"}};
    inputs.resources = folder / "in/res";
    inputs.timestamp = 1700000000;
    return inputs;
}

TEST(PackageBuilder, DfuSeFilePassesDfuSuffixCheck) {
    fs::path folder = test_files::temp_folder("suffix");
    std::string error;
    ASSERT_TRUE(package_build(inputs_in(folder), error)) << error;
    fs::path dfu = folder / "pkg" / kPackageDfuName;
    EXPECT_TRUE(test_files::run("dfu-suffix --check " + dfu.string()));
    auto layout = dfuse_read_layout(test_files::read_host(dfu));
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->crc_ok);
    ASSERT_EQ(layout->elements.size(), 2u);
    EXPECT_EQ(layout->elements[1].address, 0x08100000u);
    EXPECT_EQ(layout->elements[1].size, 5000u);

    // dfu-suffix recomputes the same CRC when it strips and re-adds the suffix.
    fs::path copy = folder / "copy.dfu";
    fs::copy_file(dfu, copy);
    ASSERT_TRUE(test_files::run("dfu-suffix --delete " + copy.string()));
    ASSERT_TRUE(test_files::run("dfu-suffix --vid 0x0483 --pid 0xdf11 --did 0xffff --spec 0x011a --add " + copy.string()));
    EXPECT_EQ(test_files::read_host(copy), test_files::read_host(dfu));
}

TEST(PackageBuilder, ResourceArchiveCarriesItsManifestForGnuTar) {
    fs::path folder = test_files::temp_folder("resources");
    std::string error;
    ASSERT_TRUE(package_build(inputs_in(folder), error)) << error;
    fs::path out = folder / "extracted";
    fs::create_directories(out);
    ASSERT_TRUE(test_files::run("tar -C " + out.string() + " -xf " + (folder / "pkg" / kPackageResourcesName).string()));
    auto manifest = test_files::read_host(out / "Manifest");
    EXPECT_EQ(std::string(manifest.begin(), manifest.end()),
              "V:0\nT:1700000000\nD:a\nF:b1946ac92492d2347c6235b4d2611184:6:a/b.txt\n"
              "F:4a8a08f09d37b73795649038408b5f33:1:c.txt\n");
    EXPECT_EQ(test_files::read_host(out / "a/b.txt"), test_files::bytes("hello\n"));
}

TEST(PackageInspect, VerdictForEachDefect) {
    fs::path folder = test_files::temp_folder("inspect");
    struct {
        const char* what;
        void (*defect)(PackageInputs&);
        bool corrupt_stage;
        bool accepted;
        const char* verdict;
    } cases[] = {
        {"sound", [](PackageInputs&) {}, false, true, "verdict: accepted"},
        {"wrong target", [](PackageInputs& in) { in.target = 7; }, false, false, "TargetMismatch (8)"},
        {"version 2", [](PackageInputs& in) { in.manifest_version = 2; }, false, false, "OutdatedManifestVersion (9)"},
        {"stage byte", [](PackageInputs&) {}, true, false, "StageIntegrityError (5)"},
        {"vendor", [](PackageInputs& in) { in.dfu_ids.vendor = 0x1209; }, false, false, "prefix or suffix does not match"},
        {"page 256", [](PackageInputs& in) { in.dfu_images[1].address = 0x08200000; }, false, false,
         "beyond flash page 255"},
        {"outside", [](PackageInputs& in) { in.dfu_images[1].address = 0x08400000; }, false, true,
         "outside the flash, skipped"},
    };
    for(const auto& c : cases) {
        PackageInputs inputs = inputs_in(folder);
        c.defect(inputs);
        std::string error;
        ASSERT_TRUE(package_build(inputs, error)) << error;
        if(c.corrupt_stage) {
            auto stage = test_files::read_host(inputs.out_dir / "stage.bin");
            stage.back() ^= 1;
            test_files::write_host(inputs.out_dir / "stage.bin", stage);
        }
        std::ostringstream report;
        EXPECT_EQ(package_inspect(inputs.out_dir / kPackageManifestName, InspectOptions{}, report), c.accepted) << c.what;
        EXPECT_NE(report.str().find(c.verdict), std::string::npos) << c.what << "\n" << report.str();
    }
}

TEST(PackageBuilder, RefusesUnalignedImagesAndCollidingNames) {
    fs::path folder = test_files::temp_folder("refuse");
    PackageInputs inputs = inputs_in(folder);
    inputs.dfu_images[0].address = 0x08001000;
    std::string error;
    EXPECT_FALSE(package_build(inputs, error));
    EXPECT_NE(error.find("8 KiB"), std::string::npos);

    inputs = inputs_in(folder);
    inputs.sil_fw = folder / "other/stage.bin";
    EXPECT_FALSE(package_build(inputs, error));
    EXPECT_NE(error.find("stage.bin"), std::string::npos);
}

}  // namespace

namespace {

// The way a package reaches a card: the card tool copies the folder and the pointer file, and
// reads back what the installer will open.
TEST(PackageBuilder, PackageAndPointerGoOntoACardImage) {
    fs::path folder = test_files::temp_folder("card");
    std::string error;
    PackageInputs inputs = inputs_in(folder);
    ASSERT_TRUE(package_build(inputs, error)) << error;
    ASSERT_TRUE(package_write_pointer(folder / "pointer.txt", "/ext/update/pkg/update.json", error)) << error;
    std::string card = std::string(CARD_TOOL) + " ";
    std::string image = (folder / "card.img").string();
    ASSERT_TRUE(test_files::run(card + "create " + image + " --size 300M"));
    ASSERT_TRUE(test_files::run(card + "mkdir " + image + " ext /update"));
    ASSERT_TRUE(test_files::run(card + "put " + image + " ext " + inputs.out_dir.string() + " /update/pkg"));
    ASSERT_TRUE(test_files::run(card + "put " + image + " ext " + (folder / "pointer.txt").string() + " /.sys_update.txt"));
    ASSERT_TRUE(test_files::run(card + "check " + image));

    fs::path back = folder / "back";
    ASSERT_TRUE(test_files::run(card + "get " + image + " ext /update/pkg " + back.string()));
    ASSERT_TRUE(test_files::run(card + "get " + image + " ext /.sys_update.txt " + (folder / "pointer_back.txt").string()));
    EXPECT_EQ(test_files::read_host(folder / "pointer_back.txt"), test_files::bytes("/ext/update/pkg/update.json"));
    std::ostringstream report;
    EXPECT_TRUE(package_inspect(back / kPackageManifestName, InspectOptions{}, report)) << report.str();
}

}  // namespace
