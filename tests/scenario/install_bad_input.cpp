// Package and card defects: each ends in its row of the error table with the failing stage and
// progress in the bracket, the device does not restart, and nothing is restored or written
// beyond what ran before the failure.

#include <gtest/gtest.h>

#include <functional>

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
    std::function<void(const std::string& dir)> apply;
    const char* status;  // the error text, bracket included
    bool flash_untouched;
    // The card stops answering halfway between the first reports of these two stages.
    const char* card_fault_from = nullptr;
    const char* card_fault_to = nullptr;
};

// Breaks the checksum of the index-th header, so the walk stops there.
void damage_tar_header(Bytes& tar, int index) {
    size_t at = 0;
    for(int i = 0; i < index; i++) {
        size_t size = std::stoul(std::string(tar.begin() + long(at) + 124, tar.begin() + long(at) + 135), nullptr, 8);
        at += 512 + (size + 511) / 512 * 512;
    }
    tar[at + 148] = tar[at + 148] == '7' ? '6' : '7';
}

// When the card has to fail inside a stage: a first run, cut short after it, tells when.
double card_fault_time(const std::string& dir, const Defect& defect) {
    if(!defect.card_fault_from) return 0;
    copy_file(dir + "/card.img", dir + "/probe.img");
    RunResult probe = run_installer(dir + "/probe.img", dir + "/probe.flash", 1.0);
    double from = probe.first(defect.card_fault_from);
    double to = probe.first(defect.card_fault_to);
    EXPECT_GT(from, 0) << probe.out;
    EXPECT_GT(to, from) << probe.out;
    return (from + to) / 2;
}

const Defect kDefects[] = {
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
    {"ResourceArchiveDamaged",
     [](const std::string& dir) {
         Bytes tar = read_file(dir + "/package/resources.tar");
         damage_tar_header(tar, 20);
         write_file(dir + "/broken.tar", tar);
         put_package_file(dir + "/card.img", dir + "/broken.tar", "resources.tar");
     },
     "SD I/O error #[11-", false},
    {"CardStopsAnsweringDuringDfuCheck", [](const std::string&) {}, "DFU file read error #[2-", true,
     "Checking DFU file", "Writing flash"},
};

class InstallBadInput : public testing::TestWithParam<Defect> {};

TEST_P(InstallBadInput, ShowsItsErrorAndLeavesEverythingStanding) {
    const Defect& defect = GetParam();
    TempDir dir;
    make_sample(dir.path());
    defect.apply(dir.path());
    const std::string card = dir.file("card.img");
    const std::string flash = dir.file("flash.bin");
    const Tree before = card_tree(card);
    const double card_fault_at = card_fault_time(dir.path(), defect);

    RunResult run = run_installer(card, flash, 0, card_fault_at);
    EXPECT_EQ(run.status, 1) << "a failed installation does not restart the device\n" << run.out;
    ASSERT_FALSE(run.reports.empty()) << run.out;
    const std::string& text = run.reports.back().text;
    EXPECT_EQ(text.rfind(std::string("FAILED: ") + defect.status, 0), 0u) << text;

    if(defect.flash_untouched) {
        EXPECT_TRUE(read_file(flash) == Bytes(4 * 1024 * 1024, 0xFF)) << "flash written";
    }
    if(std::string(defect.status).find("#[11-") == std::string::npos) {
        // Nothing was removed or extracted before the failure.
        EXPECT_EQ(tree_difference(card_tree(card), before), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Defects, InstallBadInput, testing::ValuesIn(kDefects),
                         [](const testing::TestParamInfo<Defect>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace install_scenario
