// The update task's own logic: groups and weights, the progress arithmetic, the error table and
// the status texts, driven through update_task_set_progress as the stages drive it.

#include <gtest/gtest.h>

#include "applications/system/updater/worker/update_task_i.h"
#include "tests/unit/updater/updater_device.h"

using updater_device::contains;
using updater_device::Report;
using updater_device::ReportLog;
using updater_device::without_card;

namespace {

constexpr auto kPrepare = UpdateTaskStageGroupPrepare;
constexpr auto kFirmware = UpdateTaskStageGroupFirmware;
// OR-ing plain enum values yields an int, and C++ does not convert that back implicitly, so each
// combined set is cast to UpdateTaskStageGroup here and in the tests below.
constexpr auto kAll = UpdateTaskStageGroup(UpdateTaskStageGroupPrepare | UpdateTaskStageGroupFirmware |
                                           UpdateTaskStageGroup917Radio | UpdateTaskStageGroup917 |
                                           UpdateTaskStageGroupResources);

// One call of update_task_set_progress and the report it must cause. A stage of
// UpdateTaskStageProgress moves only the percentage: the expected text stays that of the last real
// stage. The overall value in `expected` is a percentage of the scheduled points.
struct Step {
    UpdateTaskStage stage;
    uint8_t progress;
    Report expected;
};

// Runs the steps on a fresh task whose groups are set before the second step (as the manifest
// stage sets them after its first marks) and checks every report.
void expect_reports(UpdateTaskStageGroup groups, const std::vector<Step>& steps) {
    UpdateTask* task = update_task_alloc();
    ReportLog log;
    // The recorder is attached before the first mark, since the loop counts on one report for each
    // step from the very first: after step i the log must hold i + 1 entries.
    update_task_set_progress_cb(task, ReportLog::callback, &log);
    for(size_t i = 0; i < steps.size(); i++) {
        // Step 0 therefore runs with no groups scheduled, and each table below expects an overall
        // of 1 for it, whatever groups follow. A list with a single step would never schedule its
        // groups.
        if(i == 1) update_task_schedule_groups(task, groups);
        update_task_set_progress(task, steps[i].stage, steps[i].progress);
        // An assertion rather than an expectation: with a missing or extra report, back() would
        // belong to another step, or be read from an empty vector, so the comparisons below would
        // mean nothing.
        ASSERT_EQ(log.reports.size(), i + 1) << "step " << i;
        const Report& got = log.reports.back();
        EXPECT_EQ(got.status, steps[i].expected.status) << "step " << i;
        EXPECT_EQ(got.overall, steps[i].expected.overall) << "step " << i;
        EXPECT_EQ(got.failed, steps[i].expected.failed) << "step " << i;
    }
    update_task_free(task);
}

// Each row adds one group to Prepare, so the group's own weight is the difference from 5: Firmware
// 45, 917Radio 330, 917 60, Resources 28. The last row must be the sum of them all: 5 + 45 + 330 +
// 60 + 28 = 468.
TEST(UpdateTaskProgress, TotalPointsFollowTheScheduledGroups) {
    struct Case {
        UpdateTaskStageGroup groups;
        uint32_t total;
    };
    static const Case cases[] = {
        {kPrepare, 5},
        {UpdateTaskStageGroup(kPrepare | kFirmware), 50},
        {UpdateTaskStageGroup(kPrepare | UpdateTaskStageGroup917Radio), 335},
        {UpdateTaskStageGroup(kPrepare | UpdateTaskStageGroup917), 65},
        {UpdateTaskStageGroup(kPrepare | UpdateTaskStageGroupResources), 33},
        {kAll, 468},
    };
    auto r = without_card([] {
        UpdateTask* task = update_task_alloc();
        for(const Case& c : cases) {
            // The same task is scheduled again for each row, which also proves that a new set of
            // groups replaces the old one and its total. If the points piled up, the second row
            // would give 55 instead of 50.
            update_task_schedule_groups(task, c.groups);
            EXPECT_EQ(update_task_get_state(task)->total_progress_points, c.total) << int(c.groups);
            EXPECT_EQ(update_task_get_state(task)->groups, c.groups);
        }
        update_task_free(task);
    });
    // The body runs on a thread inside the simulated device, so a crash there shows up only in the
    // result of the run. Checking for Idle makes such a crash fail the test, with its message.
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

// With Prepare alone the total is 5 points, all of them from the manifest stage. Progress 13 earns
// 13 * 5 / 100 = 0 points and so shows 0, below the 1 reported before the groups were known;
// progress 60 earns 3 points, and 3 * 100 / 5 = 60.
TEST(UpdateTaskProgress, StageFileOnlyPackageRunsFromOneToHundredThenRestarts) {
    auto r = without_card([] {
        expect_reports(kPrepare, {
                                     {UpdateTaskStageReadManifest, 0, {"Loading update manifest", 1, false}},
                                     {UpdateTaskStageProgress, 13, {"Loading update manifest", 0, false}},
                                     {UpdateTaskStageProgress, 60, {"Loading update manifest", 60, false}},
                                     {UpdateTaskStageProgress, 100, {"Loading update manifest", 100, false}},
                                     // Reaching Completed keeps the percentage already shown.
                                     {UpdateTaskStageCompleted, 100, {"Restarting...", 100, false}},
                                 });
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
    // The match includes the colour reset before the text and the CR LF after it, so a change to
    // the log's format fails this test as well as a change to the stage number.
    EXPECT_TRUE(contains(r.log, "[UpdWorker] \033[0mStage 12, progress 100\r\n")) << r.log;
}

// Both divisions truncate, the stage's points first. Manifest progress 50 gives 50 * 5 / 100 = 2
// points, hence 4. Flash writing at 99 gives 99 * 20 / 100 = 19 points on top of the 25 already
// earned, and 44 * 2 = 88, where exact arithmetic would come to 89.6.
TEST(UpdateTaskProgress, OverallIsWeightedByStageAndDropsRemainders) {
    // Prepare + Firmware = 50 points; the firmware stages are worth 20, 20 and 5.
    auto r = without_card([] {
        expect_reports(UpdateTaskStageGroup(kPrepare | kFirmware),
                       {
                           {UpdateTaskStageReadManifest, 0, {"Loading update manifest", 1, false}},
                           {UpdateTaskStageProgress, 50, {"Loading update manifest", 4, false}},
                           {UpdateTaskStageValidateDFUImage, 0, {"Checking DFU file", 10, false}},
                           // (5 + 33 * 20 / 100) * 100 / 50 = (5 + 6) * 2
                           {UpdateTaskStageProgress, 33, {"Checking DFU file", 22, false}},
                           {UpdateTaskStageFlashWrite, 0, {"Writing flash", 50, false}},
                           {UpdateTaskStageProgress, 99, {"Writing flash", 88, false}},
                           {UpdateTaskStageFlashValidate, 0, {"Validating flash", 90, false}},
                           {UpdateTaskStageProgress, 100, {"Validating flash", 100, false}},
                       });
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

// Stages that are skipped on the way count as done if their group is scheduled. File cleanup
// starts at 5 * 100 / 33 = 15, half of the folder cleanup stands at 12 points (36), and unpacking
// starts at 15 points (45), which leaves 18 points for unpacking itself.
TEST(UpdateTaskProgress, StagesOfUnscheduledGroupsAddNoPoints) {
    // Prepare + Resources = 33 points: the firmware and wireless stages before the resource
    // stages are not in the sum.
    auto r = without_card([] {
        expect_reports(UpdateTaskStageGroup(kPrepare | UpdateTaskStageGroupResources),
                       {
                           {UpdateTaskStageReadManifest, 0, {"Loading update manifest", 1, false}},
                           {UpdateTaskStageResourcesFileCleanup, 0, {"Cleaning up files", 15, false}},
                           {UpdateTaskStageResourcesDirCleanup, 50, {"Cleaning up folders", 36, false}},
                           {UpdateTaskStageResourcesFileUnpack, 0, {"Extracting resources", 45, false}},
                           {UpdateTaskStageProgress, 100, {"Extracting resources", 100, false}},
                       });
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

TEST(UpdateTaskProgress, ErrorTextNamesTheFailingStageAndItsProgress) {
    auto r = without_card([] {
        // With all 468 points scheduled, manifest progress 60 is worth 3 points, and 3 * 100 / 468
        // truncates to 0. The error call passes progress 0, yet the text must show 60, the
        // progress last recorded for the failing stage.
        expect_reports(kAll, {
                                 {UpdateTaskStageReadManifest, 0, {"Loading update manifest", 1, false}},
                                 {UpdateTaskStageProgress, 60, {"Loading update manifest", 0, false}},
                                 {UpdateTaskStageError, 0, {"No DFU file\n#[1-60]", 0, true}},
                             });
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

TEST(UpdateTaskProgress, ErrorTableRowsAndTheirBoundaries) {
    struct Case {
        UpdateTaskStage stage;
        uint8_t progress;
        const char* message;
    };
    // Rows come in pairs around the edges of the ranges: 13 and 14 part two messages, 80 and 81
    // part the last manifest row from the fallback. A stage and progress that no row of the task's
    // table covers must give "Unknown error", as radio writing at 10 does.
    static const Case cases[] = {
        {UpdateTaskStageReadManifest, 13, "Wrong Updater HW"},
        {UpdateTaskStageReadManifest, 14, "Manifest pointer error"},
        {UpdateTaskStageReadManifest, 20, "Manifest pointer error"},
        {UpdateTaskStageReadManifest, 30, "Manifest load error"},
        {UpdateTaskStageReadManifest, 40, "Wrong package version"},
        {UpdateTaskStageReadManifest, 50, "HW Target mismatch"},
        {UpdateTaskStageReadManifest, 60, "No DFU file"},
        {UpdateTaskStageReadManifest, 80, "No Radio file"},
        {UpdateTaskStageReadManifest, 81, "Unknown error"},
        {UpdateTaskStageValidateDFUImage, 0, "Failed to open DFU file"},
        {UpdateTaskStageValidateDFUImage, 1, "Failed to open DFU file"},
        {UpdateTaskStageValidateDFUImage, 2, "DFU file read error"},
        {UpdateTaskStageValidateDFUImage, 97, "DFU file read error"},
        {UpdateTaskStageValidateDFUImage, 98, "DFU file CRC mismatch"},
        {UpdateTaskStageFlashWrite, 100, "Flash write error"},
        {UpdateTaskStageFlashValidate, 0, "Flash compare error"},
        {UpdateTaskStageFlashValidate, 57, "Flash compare error"},
        {UpdateTaskStage917RadioWrite, 10, "Unknown error"},
        {UpdateTaskStage917RadioWrite, 11, "Stack install: wait failed"},
        {UpdateTaskStage917RadioInstall, 10, "Failed to start C2"},
        {UpdateTaskStage917RadioInstall, 11, "Unknown error"},
        {UpdateTaskStage917Write, 0, "917 FW write: error"},
        {UpdateTaskStage917Install, 10, "917 FW write: error"},
        {UpdateTaskStageResourcesFileCleanup, 0, "SD I/O error"},
        {UpdateTaskStageResourcesDirCleanup, 100, "SD I/O error"},
        {UpdateTaskStageResourcesFileUnpack, 42, "SD I/O error"},
        {UpdateTaskStageCompleted, 0, "Unknown error"},
    };
    auto r = without_card([] {
        for(const Case& c : cases) {
            // A fresh task for each row is necessary because a task that has failed ignores
            // further errors, as the next test checks; with a shared task, the rows after the
            // first would add no error report.
            UpdateTask* task = update_task_alloc();
            ReportLog log;
            update_task_set_progress_cb(task, ReportLog::callback, &log);
            update_task_schedule_groups(task, kAll);
            // The order matters: the stage is entered first, then its progress is moved, and only
            // then does the error arrive, so the message has to come from the recorded pair and
            // not from the arguments of the failing call.
            update_task_set_progress(task, c.stage, 0);
            update_task_set_progress(task, UpdateTaskStageProgress, c.progress);
            update_task_set_progress(task, UpdateTaskStageError, 0);
            std::string expected = std::string(c.message) + "\n#[" + std::to_string(int(c.stage)) + "-" +
                                   std::to_string(int(c.progress)) + "]";
            EXPECT_EQ(log.reports.back().status, expected);
            EXPECT_TRUE(log.reports.back().failed);
            // The failure's progress stays for the error screen.
            EXPECT_EQ(update_task_get_state(task)->stage_progress, c.progress);
            update_task_free(task);
        }
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

TEST(UpdateTaskProgress, SecondErrorChangesNothingAndCallsNothing) {
    auto r = without_card([] {
        UpdateTask* task = update_task_alloc();
        ReportLog log;
        update_task_set_progress_cb(task, ReportLog::callback, &log);
        update_task_schedule_groups(task, UpdateTaskStageGroup(kPrepare | kFirmware));
        update_task_set_progress(task, UpdateTaskStageFlashValidate, 0);
        update_task_set_progress(task, UpdateTaskStageProgress, 40);
        update_task_set_progress(task, UpdateTaskStageError, 0);
        const UpdateTaskState before = *update_task_get_state(task);
        // The text is copied into a string of its own before the second error, so the later
        // comparison holds even if the copied state still refers to the task's own string.
        const std::string text = mavo_string_get_cstr(before.status);
        size_t calls = log.reports.size();

        // The 7 differs from both the recorded 40 and the 0 of the first error, so if the second
        // call were to store its argument or rebuild the text, the checks below would show it.
        update_task_set_progress(task, UpdateTaskStageError, 7);

        const UpdateTaskState* after = update_task_get_state(task);
        EXPECT_EQ(log.reports.size(), calls);
        EXPECT_EQ(mavo_string_get_cstr(after->status), text);
        EXPECT_EQ(text, "Flash compare error\n#[4-40]");
        EXPECT_EQ(after->stage, UpdateTaskStageError);
        EXPECT_EQ(after->stage_progress, 40);
        EXPECT_EQ(after->overall_progress, before.overall_progress);
        update_task_free(task);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

}  // namespace
