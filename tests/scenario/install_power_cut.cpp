// A power cut in the middle of an installation, then the installer again from the same card and
// flash: the end is the same flash content and the same files, byte for byte, as a run that was
// never interrupted.

#include <gtest/gtest.h>

#include <sstream>

#include "tests/scenario/install_support.h"

namespace install_scenario {
namespace {

// fsck may find clusters that the cut left allocated to nothing, nothing worse.
bool only_lost_clusters(int status, const std::string& report) {
    if(status == 0) return true;
    std::istringstream lines(report);
    for(std::string line; std::getline(lines, line);) {
        bool harmless = line.find("exfatprogs version") != std::string::npos ||
                        line.find("lost") != std::string::npos || line.find("bitmap") != std::string::npos ||
                        line.find("directories") != std::string::npos || line.empty();
        if(!harmless) return false;
    }
    return true;
}

struct Cut {
    const char* stage;  // the report that starts the stage
    const char* next;   // the report of the stage after it
};

TEST(InstallPowerCut, RunAgainEndsAsIfNeverCut) {
    TempDir dir;
    make_sample(dir.path());

    // The uninterrupted run gives the expected end and the times at which each stage runs.
    RunResult reference = uninterrupted_run(dir.path());
    ASSERT_EQ(reference.status, 0) << reference.out;
    const Bytes reference_flash = read_file(dir.file("reference.flash"));
    const Tree reference_tree = card_tree(dir.file("reference.img"));

    static const Cut cuts[] = {
        {"Writing flash", "Validating flash"},
        {"Cleaning up files", "Cleaning up folders"},
        {"Extracting resources", "Restarting..."},
    };
    for(const Cut& cut : cuts) {
        SCOPED_TRACE(cut.stage);
        double from = reference.first(cut.stage);
        double to = reference.first(cut.next);
        ASSERT_GT(from, 0);
        ASSERT_GT(to, from);
        const std::string card = dir.file("cut.img");
        const std::string flash = dir.file("cut.flash");
        copy_file(dir.file("card.img"), card);
        std::remove(flash.c_str());

        RunResult cut_run = run_installer(card, flash, (from + to) / 2);
        ASSERT_EQ(cut_run.status, 4) << cut_run.out;
        ASSERT_FALSE(cut_run.reports.empty());
        EXPECT_EQ(cut_run.reports.back().text, cut.stage) << "the cut falls inside the stage";

        RunResult again = run_installer(card, flash);
        ASSERT_EQ(again.status, 0) << again.out;
        EXPECT_TRUE(read_file(flash) == reference_flash) << "the flash differs from the uninterrupted run's";
        EXPECT_EQ(tree_difference(card_tree(card), reference_tree), "");
        std::string report;
        int status = fsck_main_volume(card, &report);
        EXPECT_TRUE(only_lost_clusters(status, report)) << report;
    }
}

}  // namespace
}  // namespace install_scenario
