// The update library on the simulated device, through the storage service and the FAT volume of
// a card image that the package builder and the card tool prepared.

#include <gtest/gtest.h>

#include <string>

#include "lib/toolbox/tar/tar_archive.h"
#include "lib/toolbox/update_lib/dfu_file.h"
#include "lib/toolbox/update_lib/resource_cleanup.h"
#include "lib/toolbox/update_lib/update_config.h"
#include "tests/unit/storage/storage_device.h"
#include "tests/unit/update_lib/test_files.h"

namespace fs = std::filesystem;
using storage_device::contains;

namespace {

// The package tool runs as its own process: in here the archive and LZSS code would resolve to
// the firmware's copies, which allocate from the device's heap.
std::string prepare_card(const fs::path& folder, uint8_t target) {
    // Uniform fill bytes let the test recognise the firmware block by block, without keeping a
    // copy of it on the device side.
    test_files::write_host(folder / "in/stage.bin", std::vector<uint8_t>(5000, 0x5A));
    test_files::write_host(folder / "in/firmware.bin", std::vector<uint8_t>(20000, 0x11));
    test_files::write_host(folder / "in/res/fonts/a.bin", test_files::bytes("font"));
    test_files::write_host(folder / "in/res/b.txt", test_files::bytes("bee"));
    std::string package = std::string(PACKAGE_TOOL) + " ";
    std::string in = (folder / "in").string();
    // This function returns a value, so the fatal ASSERT macros cannot be used here; a failed step
    // is recorded and the later ones still run.
    EXPECT_TRUE(test_files::run(package + "build --out " + (folder / "pkg").string() + " --stage " + in +
                                "/stage.bin --dfu 0x08000000:" + in + "/firmware.bin --resources " + in +
                                "/res --timestamp 1 --target " + std::to_string(target)));
    // The pointer holds the path as the device sees it, with the /ext prefix. The card tool takes
    // the volume name separately, so the package must be put at /update/pkg for the two to agree.
    EXPECT_TRUE(test_files::run(package + "pointer " + (folder / "pointer").string() + " /ext/update/pkg/update.json"));
    std::string card = std::string(CARD_TOOL) + " ";
    std::string image = (folder / "card.img").string();
    EXPECT_TRUE(test_files::run(card + "create " + image + " --size 300M"));
    // The parent folder is made before the package is copied into it.
    EXPECT_TRUE(test_files::run(card + "mkdir " + image + " ext /update"));
    EXPECT_TRUE(test_files::run(card + "put " + image + " ext " + (folder / "pkg").string() + " /update/pkg"));
    EXPECT_TRUE(test_files::run(card + "put " + image + " ext " + (folder / "pointer").string() + " /.sys_update.txt"));
    return image;
}

TEST(UpdateLibOnCard, PackageIsAcceptedCheckedAndUnpacked) {
    fs::path folder = test_files::temp_folder("card_accept");
    // The simulated device is target 20, so this package matches it.
    std::string image = prepare_card(folder, 20);
    storage_device::insert_card(image);
    auto result = storage_device::run([](Storage* storage) {
        MavoString* path = mavo_string_alloc();
        // An ASSERT inside the lambda ends the lambda, not the test, so the checks after the run
        // are still reached.
        ASSERT_TRUE(update_config_read_pointer_file(storage, path));
        UpdateConfig* config = update_config_alloc();
        EXPECT_EQ(update_config_load(config, mavo_string_get_cstr(path)), UpdateConfigValidationOK);
        UpdateManifest* manifest = update_config_get_manifest(config);

        File* dfu = storage_file_alloc(storage);
        // The manifest's path is opened as it stands, which also shows that loading left it usable
        // from any folder.
        ASSERT_TRUE(storage_file_open(dfu, mavo_string_get_cstr(manifest->updater_dfu), FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_TRUE(dfu_file_validate_crc(dfu, nullptr, nullptr));
        const DfuValidationParams reference = {0x0483, 0xDF11, 0xFFFF};
        // The result is the number of targets in the file, not a plain yes or no; 0 would mean
        // refusal.
        EXPECT_EQ(dfu_file_validate_headers(dfu, &reference), 1);
        // The task takes plain function pointers, so its lambda cannot capture; a static is
        // reachable without that. It is set to zero separately because its value would outlast
        // this run if the test were repeated in one process.
        static uint32_t bytes_walked;
        bytes_walked = 0;
        DfuUpdateTask task = {[](uint8_t, const uint8_t* block, uint16_t length) {
                                  for(uint16_t i = 0; i < length; i++) EXPECT_EQ(block[i], 0x11);
                                  bytes_walked += length;
                                  // Returning true lets the walk go on to the next block.
                                  return true;
                              },
                              [](uint8_t, void*) {}, nullptr, nullptr};
        EXPECT_TRUE(dfu_file_process_targets(&task, dfu, 1));
        // The total proves that no block was left out, which the byte checks in the callback
        // cannot show.
        EXPECT_EQ(bytes_walked, 20000u);
        storage_file_free(dfu);

        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, mavo_string_get_cstr(manifest->updater_resources), TarOpenModeRead));
        // The archive's names are relative, so fonts/a.bin ends up as /ext/fonts/a.bin.
        EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext", nullptr));
        tar_archive_free(archive);
        EXPECT_TRUE(storage_file_exists(storage, "/ext/fonts/a.bin"));
        // The resource folder held no such file, so it comes from the package build. The cleanup
        // below depends on it, which is why unpacking has to come first.
        EXPECT_TRUE(storage_file_exists(storage, "/ext/Manifest"));

        ResourceCleanupObserver observer = {[](ResourceCleanupPhase, void*) {}, [](uint8_t, void*) {}, nullptr};
        resource_cleanup_run(storage, RESOURCE_MANIFEST_PATH, "/ext", &observer);
        EXPECT_FALSE(storage_file_exists(storage, "/ext/fonts/a.bin"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/b.txt"));
        // The folder itself must go as well, not just the file in it.
        EXPECT_EQ(storage_common_stat(storage, "/ext/fonts", nullptr), FSE_NOT_EXIST);

        update_config_free(config);
        mavo_string_free(path);
    });
    // This catches a crash or stall of the device, which the checks inside the lambda could not
    // report once it had stopped.
    EXPECT_EQ(result.stop, sim::Stop::Idle) << result.crash_message << result.log;
    EXPECT_TRUE(contains(result.log, "Updater stage from manifest: /ext/update/pkg/stage.bin")) << result.log;
}

TEST(UpdateLibOnCard, WrongTargetIsRefusedWithItsLine) {
    fs::path folder = test_files::temp_folder("card_target");
    // The package is sound in other respects, so the target number alone, 21 against the device's
    // 20, should cause the refusal.
    storage_device::insert_card(prepare_card(folder, 21));
    auto result = storage_device::run([](Storage* storage) {
        MavoString* path = mavo_string_alloc();
        ASSERT_TRUE(update_config_read_pointer_file(storage, path));
        UpdateConfig* config = update_config_alloc();
        EXPECT_EQ(update_config_load(config, mavo_string_get_cstr(path)), UpdateConfigValidationTargetMismatch);
        update_config_free(config);
        mavo_string_free(path);
    });
    EXPECT_EQ(result.stop, sim::Stop::Idle) << result.crash_message << result.log;
    EXPECT_TRUE(contains(result.log, "Target mismatch: manifest for '21', device is '20'")) << result.log;
}

// What GNU tar wrote lands on the FAT volume as it would on the device, and the volume stays sound.
TEST(UpdateLibOnCard, GnuTarArchiveExtractsOntoTheVolume) {
    fs::path folder = test_files::temp_folder("card_gnu");
    // With "deep/" in front the name is 126 characters, over the 100 that a tar header's name
    // field holds, so GNU tar has to store it in an extra long-name entry.
    std::string long_name = std::string(60, 'd') + "/" + std::string(60, 'n');
    // At 70000 bytes the file is longer than a 16-bit length can express.
    test_files::write_host(folder / "tree/fonts/a.bin", std::vector<uint8_t>(70000, 0x3C));
    test_files::write_host(folder / ("tree/deep/" + long_name), test_files::bytes("long"));
    // The link is stored as a symlink entry, a type the device does not extract.
    fs::create_symlink("a.bin", folder / "tree/fonts/link");
    // Changing into the tree first keeps the names in the archive relative, as fonts/... and
    // deep/....
    ASSERT_TRUE(test_files::run("tar --format=gnu -C " + (folder / "tree").string() + " -cf " +
                                (folder / "res.tar").string() + " fonts deep"));
    std::string card = std::string(CARD_TOOL) + " ";
    std::string image = (folder / "card.img").string();
    ASSERT_TRUE(test_files::run(card + "create " + image + " --size 300M"));
    ASSERT_TRUE(test_files::run(card + "put " + image + " ext " + (folder / "res.tar").string() + " /res.tar"));

    storage_device::insert_card(image);
    auto result = storage_device::run([](Storage* storage) {
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/res.tar", TarOpenModeRead));
        // Unpacking still reports success: the link is skipped with a log line and does not fail
        // the archive.
        EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext", nullptr));
        tar_archive_free(archive);
    });
    EXPECT_EQ(result.stop, sim::Stop::Idle) << result.crash_message << result.log;
    EXPECT_TRUE(contains(result.log, "not extracting unsupported type \"fonts/link\"")) << result.log;

    // The device's writes are in the image file by now, so the host tool can check the volume and
    // read the files back independently of the device's own storage code.
    ASSERT_TRUE(test_files::run(card + "check " + image));
    ASSERT_TRUE(test_files::run(card + "get " + image + " ext /fonts/a.bin " + (folder / "a.bin").string()));
    EXPECT_EQ(test_files::read_host(folder / "a.bin"), std::vector<uint8_t>(70000, 0x3C));
    ASSERT_TRUE(test_files::run(card + "get " + image + " ext /deep/" + long_name + " " + (folder / "long").string()));
    EXPECT_EQ(test_files::read_host(folder / "long"), test_files::bytes("long"));
    // Fetching the link must fail, since skipping it should leave no entry behind, not even an
    // empty file.
    EXPECT_FALSE(test_files::run(card + "get " + image + " ext /fonts/link " + (folder / "link").string()));
}

}  // namespace
