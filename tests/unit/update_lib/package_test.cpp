// The package builder's output judged by tools nobody here wrote, and its inspector's verdicts.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/unit/update_lib/test_files.h"
#include "tools/package/dfuse_file.h"
#include "tools/package/package_builder.h"
#include "tools/package/package_inspect.h"

namespace fs = std::filesystem;

namespace {

// Writes the input files anew on each call and returns settings for a sound package, which a test
// then changes in one place. The main image takes 4 pages of 8 KiB from page 0 (30000 / 8192 is
// 3.7), and the module starts at page 128, so the two do not overlap. The fixed timestamp makes
// the resource manifest predictable.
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
    // Works on a copy, because the untouched file is what the result is compared with at the end.
    fs::copy_file(dfu, copy);
    ASSERT_TRUE(test_files::run("dfu-suffix --delete " + copy.string()));
    // The IDs given here have to equal those the builder writes by default, or the two files would
    // differ even with a correct CRC.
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
    // The whole text is compared, so the order counts too: the folder "a" comes before the file in
    // it, and "c.txt" follows. The number before each name is the file size, 6 for "hello" with
    // its newline and 1 for "c".
    EXPECT_EQ(std::string(manifest.begin(), manifest.end()),
              "V:0\nT:1700000000\nD:a\nF:b1946ac92492d2347c6235b4d2611184:6:a/b.txt\n"
              "F:4a8a08f09d37b73795649038408b5f33:1:c.txt\n");
    EXPECT_EQ(test_files::read_host(out / "a/b.txt"), test_files::bytes("hello\n"));
}

TEST(PackageInspect, VerdictForEachDefect) {
    fs::path folder = test_files::temp_folder("inspect");
    // Each case starts from a sound package with a single defect. A defect that is an input
    // setting goes in through the function before the build; damage to a finished file is the
    // separate corrupt_stage flag.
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
        {"compressed resources", [](PackageInputs& in) { in.compress_resources = true; }, false, false,
         "reads plain tar, not a compressed stream"},
    };
    for(const auto& c : cases) {
        PackageInputs inputs = inputs_in(folder);
        c.defect(inputs);
        std::string error;
        // The builder accepts all of these inputs, so the refusals below come from the inspector
        // alone.
        ASSERT_TRUE(package_build(inputs, error)) << error;
        if(c.corrupt_stage) {
            auto stage = test_files::read_host(inputs.out_dir / "stage.bin");
            // Flips one bit of the last byte, 0x42 to 0x43, after the build. The size stays the
            // same, so only the checksum in the manifest can reveal it.
            stage.back() ^= 1;
            test_files::write_host(inputs.out_dir / "stage.bin", stage);
        }
        std::ostringstream report;
        EXPECT_EQ(package_inspect(inputs.out_dir / kPackageManifestName, InspectOptions{}, report), c.accepted) << c.what;
        EXPECT_NE(report.str().find(c.verdict), std::string::npos) << c.what << "\n" << report.str();
    }
}

// DfuSe images the builder no longer makes, judged as the installer judges them: one element it
// cannot write refuses the whole image, and so does an image that writes nothing.
TEST(PackageInspect, DfuElementsTheInstallerCannotWrite) {
    fs::path folder = test_files::temp_folder("inspect_dfu");
    std::vector<uint8_t> data(9000, 0x17);
    // The first two cases pair a valid element at the flash base with a bad one. 0x08200000 lies
    // 0x200000 above the base, which is page 256, one past the last page allowed; 0x08400000 is
    // already outside the flash.
    struct {
        const char* what;
        std::vector<DfuseElement> elements;
        const char* verdict;
    } cases[] = {
        {"page 256", {{0x08000000, data}, {0x08200000, data}}, "Flash write error: element 0x08200000 size 9000 beyond flash page 255"},
        {"outside", {{0x08000000, data}, {0x08400000, data}}, "Flash write error: element 0x08400000 size 9000 outside the flash"},
        {"no element", {}, "Flash write error: the image writes no flash page"},
    };
    for(const auto& c : cases) {
        PackageInputs inputs = inputs_in(folder);
        std::string error;
        ASSERT_TRUE(package_build(inputs, error)) << error;
        auto dfu = dfuse_build(c.elements, DfuseIds{});
        // The image is swapped after a good build, since package_build itself refuses such
        // addresses.
        test_files::write_host(inputs.out_dir / kPackageDfuName, dfu);
        std::ostringstream report;
        EXPECT_FALSE(package_inspect(inputs.out_dir / kPackageManifestName, InspectOptions{}, report)) << c.what;
        EXPECT_NE(report.str().find(c.verdict), std::string::npos) << c.what << "\n" << report.str();
    }
}

// Names are judged by the device's own rule, which also splits at backslashes.
TEST(PackageInspect, ArchiveNamesAreJudgedAsTheDeviceJudgesThem) {
    fs::path folder = test_files::temp_folder("inspect_names");
    PackageInputs inputs = inputs_in(folder);
    // On a host that separates folders only by "/", this is one plain file name. Split at the
    // backslash it becomes ".." and "escape.txt", a step out of the folder.
    test_files::write_host(inputs.resources / "..\\escape.txt", test_files::bytes("x"));
    std::string error;
    ASSERT_TRUE(package_build(inputs, error)) << error;
    std::ostringstream report;
    // A skipped entry does not reject the package; it only shows in the report's count.
    EXPECT_TRUE(package_inspect(inputs.out_dir / kPackageManifestName, InspectOptions{}, report));
    EXPECT_NE(report.str().find(", 1 entries skipped"), std::string::npos) << report.str();
}

TEST(PackageBuilder, RefusesElementsTheInstallerCannotWrite) {
    fs::path folder = test_files::temp_folder("refuse_dfu");
    // The addresses replace that of the 30000-byte main image. 0x081FE000 is the start of page
    // 255, where only 8192 bytes are left, so the start is valid but the end is not. 0x07FFE000
    // lies one page below the flash base.
    struct {
        uint32_t address;
        const char* error;
    } cases[] = {
        {0x08200000, "reaches past flash page 255"},
        {0x081FE000, "reaches past flash page 255"},  // 30000 bytes from page 255 on
        {0x08400000, "outside the flash"},
        {0x07FFE000, "outside the flash"},
        {0x20000000, "outside the flash"},
    };
    for(const auto& c : cases) {
        PackageInputs inputs = inputs_in(folder);
        inputs.dfu_images[0].address = c.address;
        std::string error;
        EXPECT_FALSE(package_build(inputs, error)) << c.address;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// A rebuild into the same folder leaves only what it wrote: no stale image from the last build.
TEST(PackageBuilder, RebuildClearsTheFilesOfTheLastBuildAndListsWhatItWrote) {
    fs::path folder = test_files::temp_folder("rebuild");
    PackageInputs inputs = inputs_in(folder);
    // Adds a file that the second build does not ask for, so that one has something stale to
    // clear.
    inputs.sil_fw = folder / "in/module.bin";
    std::string error;
    ASSERT_TRUE(package_build(inputs, error)) << error;
    // Not written by the builder, so the rebuild has to leave it in place.
    test_files::write_host(inputs.out_dir / "notes.txt", test_files::bytes("mine"));

    PackageInputs smaller = inputs_in(folder);
    smaller.dfu_images.clear();
    smaller.resources.clear();
    std::vector<fs::path> written;
    ASSERT_TRUE(package_build(smaller, error, &written)) << error;
    std::vector<fs::path> expected = {smaller.out_dir / "stage.bin", smaller.out_dir / kPackageManifestName};
    // Compares vectors, so the order is checked as well: the stage file first, the manifest last.
    EXPECT_EQ(written, expected);
    std::set<std::string> left;
    for(const auto& entry : fs::directory_iterator(smaller.out_dir)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"stage.bin", kPackageManifestName, "notes.txt"}));

    // A stage file that lives in the package folder is read, not cleared.
    PackageInputs in_place = inputs_in(folder);
    // Input and output are now the same file, left by the build above. Clearing old files before
    // reading the inputs would lose it; the size of 1234 bytes shows that it survived.
    in_place.stage = in_place.out_dir / "stage.bin";
    in_place.dfu_images.clear();
    ASSERT_TRUE(package_build(in_place, error)) << error;
    EXPECT_EQ(test_files::read_host(in_place.out_dir / "stage.bin").size(), 1234u);
}

TEST(PackageBuilder, RefusesUnalignedImagesAndCollidingNames) {
    fs::path folder = test_files::temp_folder("refuse");
    PackageInputs inputs = inputs_in(folder);
    // 0x1000 is 4096 bytes above the base, half a page, and an image has to start on a page
    // boundary.
    inputs.dfu_images[0].address = 0x08001000;
    std::string error;
    EXPECT_FALSE(package_build(inputs, error));
    EXPECT_NE(error.find("8 KiB"), std::string::npos);

    // Starts from fresh inputs, so the bad address above cannot be the reason for the next
    // refusal.
    inputs = inputs_in(folder);
    // Carries the same file name as the stage file, and both would need that name in the one
    // package folder.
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
    // CARD_TOOL is a string defined by the build. The space at the end separates it from the
    // subcommand that each call adds.
    std::string card = std::string(CARD_TOOL) + " ";
    std::string image = (folder / "card.img").string();
    ASSERT_TRUE(test_files::run(card + "create " + image + " --size 300M"));
    // The folder is made before the package is put into it. Paths given to the tool are relative
    // to the "ext" volume, so "/update/pkg" here is what the pointer file calls "/ext/update/pkg".
    ASSERT_TRUE(test_files::run(card + "mkdir " + image + " ext /update"));
    ASSERT_TRUE(test_files::run(card + "put " + image + " ext " + inputs.out_dir.string() + " /update/pkg"));
    ASSERT_TRUE(test_files::run(card + "put " + image + " ext " + (folder / "pointer.txt").string() + " /.sys_update.txt"));
    ASSERT_TRUE(test_files::run(card + "check " + image));

    fs::path back = folder / "back";
    ASSERT_TRUE(test_files::run(card + "get " + image + " ext /update/pkg " + back.string()));
    ASSERT_TRUE(test_files::run(card + "get " + image + " ext /.sys_update.txt " + (folder / "pointer_back.txt").string()));
    // The pointer must hold exactly the path, with no newline after it.
    EXPECT_EQ(test_files::read_host(folder / "pointer_back.txt"), test_files::bytes("/ext/update/pkg/update.json"));
    std::ostringstream report;
    // Inspects the copy read back from the image and not the original, so a file lost or changed
    // on the way through the card would show here.
    EXPECT_TRUE(package_inspect(back / kPackageManifestName, InspectOptions{}, report)) << report.str();
}

}  // namespace
