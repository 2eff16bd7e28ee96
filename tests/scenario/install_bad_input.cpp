// Package and card defects: each ends in its row of the error table with the failing stage and
// progress in the bracket, the device does not restart, and nothing is restored or written
// beyond what ran before the failure.

#include <gtest/gtest.h>

#include <functional>

#include "tests/scenario/install_screens.h"
#include "tests/scenario/install_support.h"

namespace install_scenario {
namespace {

constexpr size_t kFirstElementAddress = 11 + 274;  // prefix, then the first target's prefix

uint32_t dfu_crc(const Bytes& data, size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for(size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for(int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return crc;  // the suffix stores it without the final inversion
}

// Changes the package's DfuSe file on the card; the suffix CRC is made right again if asked.
void patch_dfu(const std::string& dir, const std::function<void(Bytes&)>& patch, bool fix_crc) {
    Bytes dfu = read_file(dir + "/package/firmware.dfu");
    patch(dfu);
    if(fix_crc) {
        uint32_t crc = dfu_crc(dfu, dfu.size() - 4);
        for(int i = 0; i < 4; i++) dfu[dfu.size() - 4 + i] = uint8_t(crc >> (8 * i));
    }
    write_file(dir + "/broken.dfu", dfu);
    put_package_file(dir + "/card.img", dir + "/broken.dfu", "firmware.dfu");
}

void put_u32(Bytes& data, size_t at, uint32_t value) {
    for(int i = 0; i < 4; i++) data[at + i] = uint8_t(value >> (8 * i));
}

struct Defect {
    const char* name;
    std::function<void(const std::string& dir)> apply;  // none where the package stays as made
    const char* status;  // the error text, bracket included
    bool flash_untouched;
    // The card stops answering halfway between the first reports of these two stages.
    const char* card_fault_from = nullptr;
    const char* card_fault_to = nullptr;
    const char* runner_options = "";  // an outside device's defect
};

// Test listings name the defect instead of dumping its bytes.
void PrintTo(const Defect& defect, std::ostream* out) {
    *out << defect.name;
}

// Replaces the package's resource archive on the card.
void put_resources(const std::string& dir, const Bytes& archive) {
    write_file(dir + "/broken.tar", archive);
    put_package_file(dir + "/card.img", dir + "/broken.tar", "resources.tar");
}

uint32_t element_size(const Bytes& dfu, size_t element) {
    return uint32_t(dfu[element + 4]) | uint32_t(dfu[element + 5]) << 8 | uint32_t(dfu[element + 6]) << 16 |
           uint32_t(dfu[element + 7]) << 24;
}

// Leaves about 1 MiB free on the main volume (64 MiB in 4 KiB clusters): less than the new
// resources need even after the old ones are removed.
void fill_card(const std::string& dir) {
    constexpr uint64_t kCluster = 4096, kVolume = 16360 * kCluster, kMetadata = 64 * kCluster;
    uint64_t used = kMetadata;
    for(const auto& [path, data] : card_tree(dir + "/card.img")) {
        used += path.back() == '/' ? kCluster : (data.size() + kCluster - 1) / kCluster * kCluster;
    }
    write_file(dir + "/filler.bin", Bytes(kVolume - used - (1 << 20), 0));
    card_command("put " + quote(dir + "/card.img") + " ext " + quote(dir + "/filler.bin") + " /filler.bin");
}

// Breaks the checksum of the index-th header, so the walk stops there.
void damage_tar_header(Bytes& tar, int index) {
    size_t at = 0;
    for(int i = 0; i < index; i++) {
        size_t size = std::stoul(std::string(tar.begin() + long(at) + 124, tar.begin() + long(at) + 135), nullptr, 8);
        at += 512 + (size + 511) / 512 * 512;
    }
    tar[at + 148] = tar[at + 148] == '7' ? '6' : '7';
}

// When the card has to fail inside a stage of the sample's installation: the uninterrupted run
// tells when.
double card_fault_time(const std::string& dir, const Defect& defect) {
    if(!defect.card_fault_from) return 0;
    RunResult probe = uninterrupted_run(dir, false);
    double from = probe.first(defect.card_fault_from);
    double to = probe.first(defect.card_fault_to);
    EXPECT_GT(from, 0) << probe.out;
    EXPECT_GT(to, from) << probe.out;
    return (from + to) / 2;
}

const Defect kDefects[] = {
    // A card that never answers, as an empty slot: no volume, so no pointer file.
    {"NoCard", nullptr, "Wrong Updater HW #[1-13]", true, nullptr, nullptr, "--card-fault-at 0.000001"},
    // The boot loader never shows its menu: the first module stage fails before its progress starts,
    // where the error table has no row of its own.
    {"ModuleNeverAnswers", nullptr, "Unknown error #[5-0]", false, nullptr, nullptr, "--module-silent"},
    {"NoPointerFile", [](const std::string& dir) { card_command("rm " + quote(dir + "/card.img") + " ext /.sys_update.txt"); },
     "Wrong Updater HW #[1-13]", true},
    {"PointerToNothing",
     [](const std::string& dir) {
         write_file(dir + "/pointer", Bytes{'/', 'e', 'x', 't', '/', 'n', 'o', 'n', 'e', '.', 'j', 's', 'o', 'n'});
         card_command("rm " + quote(dir + "/card.img") + " ext /.sys_update.txt");
         card_command("put " + quote(dir + "/card.img") + " ext " + quote(dir + "/pointer") + " /.sys_update.txt");
     },
     "Manifest pointer error #[1-20]", true},
    {"ManifestNotJson",
     [](const std::string& dir) {
         write_file(dir + "/garbage.json", Bytes{'{', '"', 'v'});
         put_package_file(dir + "/card.img", dir + "/garbage.json", "update.json");
     },
     "Manifest load error #[1-30]", true},
    {"StageCrcOff",
     [](const std::string& dir) {
         Bytes stage = read_file(dir + "/package/stage.bin");
         stage.back() ^= 1;
         write_file(dir + "/stage.bin", stage);
         put_package_file(dir + "/card.img", dir + "/stage.bin", "stage.bin");
     },
     "Manifest load error #[1-30]", true},
    {"ManifestVersion2", [](const std::string& dir) { rebuild_package(dir, "--manifest-version 2"); },
     "Wrong package version #[1-40]", true},
    {"OtherTarget", [](const std::string& dir) { rebuild_package(dir, "--target 21"); },
     "HW Target mismatch #[1-50]", true},
    {"NoDfuFile", [](const std::string& dir) { card_command("rm " + quote(dir + "/card.img") + " ext /update/sample/firmware.dfu"); },
     "No DFU file #[1-60]", true},
    {"NoResourceArchive",
     [](const std::string& dir) { card_command("rm " + quote(dir + "/card.img") + " ext /update/sample/resources.tar"); },
     "No Radio file #[1-80]", true},
    {"EmptyDfuFile",
     [](const std::string& dir) {
         write_file(dir + "/empty.dfu", {});
         put_package_file(dir + "/card.img", dir + "/empty.dfu", "firmware.dfu");
     },
     "Failed to open DFU file #[2-0]", true},
    // The CRC pass reports after every whole 512-byte piece; the sample's last one ends at 99 %.
    {"DfuBitFlipped", [](const std::string& dir) { patch_dfu(dir, [](Bytes& dfu) { dfu[dfu.size() / 2] ^= 0x10; }, false); },
     "DFU file CRC mismatch #[2-99]", true},
    {"DfuOfAnotherVendor", [](const std::string& dir) { rebuild_package(dir, "--dfu-vendor 0x1234"); },
     "DFU file CRC mismatch #[2-99]", true},
    {"DfuElementOffPage",
     [](const std::string& dir) { patch_dfu(dir, [](Bytes& dfu) { put_u32(dfu, kFirstElementAddress, 0x08001000); }, true); },
     "Flash write error #[3-0]", true},
    // The second element rewrites the second page of the first, so the first reads back wrong.
    {"DfuElementsOverlap",
     [](const std::string& dir) {
         patch_dfu(dir, [](Bytes& dfu) {
             uint32_t first_size = uint32_t(dfu[kFirstElementAddress + 4]) | uint32_t(dfu[kFirstElementAddress + 5]) << 8 |
                                   uint32_t(dfu[kFirstElementAddress + 6]) << 16;
             put_u32(dfu, kFirstElementAddress + 8 + first_size, 0x08002000);
         }, true);
     },
     "Flash compare error #[4-4]", false},
    // An element the walk cannot write refuses the image before the first page is erased.
    {"DfuElementBeyondPage255",
     [](const std::string& dir) {
         patch_dfu(dir, [](Bytes& dfu) { put_u32(dfu, kFirstElementAddress + 8 + element_size(dfu, kFirstElementAddress), 0x08200000); }, true);
     },
     "Flash write error #[3-0]", true},
    {"DfuElementOutsideTheFlash",
     [](const std::string& dir) {
         patch_dfu(dir, [](Bytes& dfu) { put_u32(dfu, kFirstElementAddress + 8 + element_size(dfu, kFirstElementAddress), 0x08400000); }, true);
     },
     "Flash write error #[3-0]", true},
    {"DfuWithoutElements",
     [](const std::string& dir) { patch_dfu(dir, [](Bytes& dfu) { put_u32(dfu, kFirstElementAddress - 4, 0); }, true); },
     "Flash write error #[3-0]", true},
    // The archive is walked and the space counted before the old resources are removed.
    {"ResourceArchiveDamaged",
     [](const std::string& dir) {
         Bytes tar = read_file(dir + "/package/resources.tar");
         damage_tar_header(tar, 20);
         put_resources(dir, tar);
     },
     "SD I/O error #[9-0]", false},
    {"ResourceArchiveNotTar", [](const std::string& dir) { put_resources(dir, Bytes(100000, 0x5A)); },
     "SD I/O error #[9-0]", false},
    {"ResourceArchiveCompressed",
     [](const std::string& dir) {
         Bytes stream = {'H', 'S', 'D', 'S', 1, 13, 6};
         Bytes tar = read_file(dir + "/package/resources.tar");
         stream.insert(stream.end(), tar.begin(), tar.begin() + 200000);
         put_resources(dir, stream);
     },
     "SD I/O error #[9-0]", false},
    {"ResourceArchiveTruncated",
     [](const std::string& dir) {
         Bytes tar = read_file(dir + "/package/resources.tar");
         tar.resize(tar.size() / 2 + 100);
         put_resources(dir, tar);
     },
     "SD I/O error #[9-0]", false},
    {"CardWithoutRoomForTheNewResources", fill_card, "SD I/O error #[9-0]", false},
    {"CardStopsAnsweringDuringDfuCheck", nullptr, "DFU file read error #[2-", true,
     "Checking DFU file", "Writing flash"},
    // Wherever the card stops answering, the stage that was running reports it.
    {"CardStopsAnsweringDuringFlashWrite", nullptr, "Flash write error #[3-", false,
     "Writing flash", "Validating flash"},
    {"CardStopsAnsweringDuringFlashValidation", nullptr, "Flash compare error #[4-", false,
     "Validating flash", "Writing 917 Radio FW"},
    {"CardStopsAnsweringDuringRadioWrite", nullptr, "Stack install: wait failed #[5-", false,
     "Writing 917 Radio FW", "Installing 917 Radio FW"},
    {"CardStopsAnsweringDuringModuleWrite", nullptr, "917 FW write: error #[7-", false,
     "Writing 917 FW", "Installing 917 FW"},
    {"CardStopsAnsweringDuringFileCleanup", nullptr, "SD I/O error #[9-", false,
     "Cleaning up files", "Cleaning up folders"},
    {"CardStopsAnsweringDuringFolderCleanup", nullptr, "SD I/O error #[10-", false,
     "Cleaning up folders", "Extracting resources"},
    {"CardStopsAnsweringDuringExtraction", nullptr, "SD I/O error #[11-", false,
     "Extracting resources", "Restarting..."},
};

class InstallBadInput : public testing::TestWithParam<Defect> {};

TEST_P(InstallBadInput, ShowsItsErrorAndLeavesEverythingStanding) {
    const Defect& defect = GetParam();
    TempDir dir;
    make_sample(dir.path());
    // A card that stops answering inside a stage does so on the sample as it stands.
    ASSERT_TRUE(!defect.card_fault_from || !defect.apply) << "the stage times are the unchanged sample's";
    if(defect.apply) defect.apply(dir.path());
    const std::string card = dir.file("card.img");
    const std::string flash = dir.file("flash.bin");
    const Tree before = card_tree(card);
    const double card_fault_at = card_fault_time(dir.path(), defect);

    const std::string pictures = dir.file("pictures");
    RunResult run = run_installer(card, flash, 0, card_fault_at, "", pictures, defect.runner_options);
    EXPECT_EQ(run.status, 1) << "a failed installation does not restart the device\n" << run.out;
    ASSERT_FALSE(run.reports.empty()) << run.out;
    const std::string& text = run.reports.back().text;
    EXPECT_EQ(text.rfind(std::string("FAILED: ") + defect.status, 0), 0u) << text;

    // The error stays on both displays: the text on the back (its bracket on a line of its own),
    // the bar in red at the failure's percentage on the front.
    const int percent = run.reports.back().percent;
    std::string error = text.substr(std::string("FAILED: ").size());
    error.replace(error.rfind(" #["), 1, "\n");
    EXPECT_EQ(back_text_difference(pictures, "Error: " + error, "Failed at " + std::to_string(percent) + "%"), "");
    EXPECT_EQ(front_bar_difference(pictures, percent, true), "");

    if(defect.flash_untouched) {
        EXPECT_TRUE(read_file(flash) == Bytes(4 * 1024 * 1024, 0xFF)) << "flash written";
    }
    const std::string status = defect.status;
    const bool resources_touched = status != "SD I/O error #[9-0]" && (status.find("#[9-") != std::string::npos ||
                                                                       status.find("#[10-") != std::string::npos ||
                                                                       status.find("#[11-") != std::string::npos);
    if(!resources_touched) {
        // Nothing was removed or extracted before the failure; the display services have written
        // their settings.
        Tree expected = before;
        const bool card_answered = std::string(defect.runner_options).find("--card-fault-at") == std::string::npos;
        if(card_answered) add_display_settings(expected);
        EXPECT_EQ(tree_difference(card_tree(card), expected), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Defects, InstallBadInput, testing::ValuesIn(kDefects),
                         [](const testing::TestParamInfo<Defect>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace install_scenario
