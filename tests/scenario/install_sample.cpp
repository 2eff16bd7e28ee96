// The sample package installed as the README's main command installs it: the flash ends holding
// exactly the DfuSe elements, the card exactly the new resources, and the device restarts.

#include <gtest/gtest.h>

#include "tests/scenario/install_screens.h"
#include "tests/scenario/install_support.h"

namespace install_scenario {
namespace {

TEST(InstallSample, FlashAndCardHoldExactlyThePackageAndTheDeviceRestarts) {
    TempDir dir;
    make_sample(dir.path());
    const std::string card = dir.file("card.img");
    const std::string flash = dir.file("flash.bin");
    // An older firmware everywhere: only the pages the image touches may change.
    const Bytes before(4 * 1024 * 1024, 0x00);
    write_file(flash, before);

    const std::string module = dir.file("module");
    const std::string pictures = dir.file("pictures");
    RunResult run = run_installer(card, flash, 0, 0, module, pictures);
    ASSERT_EQ(run.status, 0) << run.out;
    // The last screens before the restart: the full green bar, the last stage at 100 %.
    EXPECT_EQ(front_bar_difference(pictures, 100, false), "");
    EXPECT_EQ(back_text_difference(pictures, "Restarting...", "Update progress: 100%"), "");

    ASSERT_FALSE(run.reports.empty());
    EXPECT_EQ(run.reports.back().text, "Restarting...");
    EXPECT_EQ(run.reports.back().percent, 100);
    for(const RunResult::Report& report : run.reports) {
        EXPECT_EQ(report.text.find("FAILED"), std::string::npos) << report.text;
    }
    EXPECT_NE(run.out.find("Stage 12, progress 100"), std::string::npos);

    Bytes expected = expected_flash(dir.file("inputs"), before);
    Bytes got = read_file(flash);
    ASSERT_EQ(got.size(), expected.size());
    size_t first_difference = 0;
    while(first_difference < got.size() && got[first_difference] == expected[first_difference]) first_difference++;
    EXPECT_EQ(first_difference, got.size()) << "flash differs first at offset " << first_difference;

    // The module holds both images: the network processor's in slot 0, the application's in 1.
    EXPECT_EQ(read_file(module + "/nwp_0.rps"), read_file(dir.file("inputs/module_nwp.rps")));
    EXPECT_EQ(read_file(module + "/m4_1.rps"), read_file(dir.file("inputs/module_m4.rps")));

    // The older set is gone: only the new resources, the package and the pointer file remain.
    EXPECT_EQ(tree_difference(card_tree(card), expected_tree(dir.path())), "");

    std::string report;
    EXPECT_EQ(fsck_main_volume(card, &report), 0) << report;
}

}  // namespace
}  // namespace install_scenario
