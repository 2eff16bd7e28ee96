// The power-cut sweep: installs once and records every card block write and flash erase or
// program in order, then for each chosen k cuts the power right after write k and installs
// again on what the cut left. A cut recovered when the second installation succeeds and leaves
// the flash, the wireless module's images and every file of the card's main volume as the
// uninterrupted run left them, nothing else on the volume, and fsck finds the volume clean.
//
//   runner sweep --card IMAGE [--flash FILE] [--step N | --sample N | --cut K,...] [--shard I/N]
//                [--jobs N] [--keep DIR] [--deadline SECONDS] [--card-tool PATH] [--no-reuse]
//
// The sweeping process never runs the firmware, so its globals stay as at power-on: it applies
// the journal up to each cut to its copy of the card (blocks in memory over the unchanged image
// file) and of the flash, and forks a child that boots from that state. Most cuts need no
// installation of their own: a cut that the last installation shows would install the same
// way takes its verdict (cut_reuse.h). So the cuts are split into as many runs of neighbours as
// --jobs, each taken in order, and a lane that finishes takes half of the longest one left.
// Neither the card image nor the flash file is changed.

#include "tools/runner/sweep.h"

#include <CLI/CLI.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/memory.h"
#include "platform/stm32u5/flash_trap.h"
#include "tools/runner/cut_check.h"
#include "tools/runner/cut_journal.h"
#include "tools/runner/cut_reuse.h"
#include "tools/runner/input_watch.h"
#include "tools/runner/flash_file.h"
#include "tools/runner/install.h"
#include "tools/runner/positive_number.h"

namespace fs = std::filesystem;

namespace runner {

namespace {

enum SweepExit {
    SweepExitRecovered = 0,
    SweepExitNotRecovered = 1,
    SweepExitCleanRunFailed = 2,
};

struct SweepOptions {
    std::string card_path;
    std::string flash_path;  // empty: an erased flash
    uint64_t step = 0;
    unsigned sample = 0;
    std::vector<uint64_t> cuts;
    std::string shard;
    unsigned jobs = 0;
    std::string keep_dir;
    double deadline_seconds = 600;
    std::string card_tool;
    bool no_reuse = false;
};

// What a recovered cut must leave, from the uninterrupted run.
struct Reference {
    std::vector<uint8_t> flash;
    FileTree module;
    FileTree files;
    std::unordered_map<uint32_t, sdcard::CardBlock> card;  // the blocks it wrote, as it left them
    bool fsck_clean = false;
    std::string fsck_report;
};

// The checks a cut can fail, in the table's column order.
enum Check { CheckRerun, CheckFlash, CheckModule, CheckFiles, CheckFsck, CheckCount };
const char* const kCheckNames[CheckCount] = {"re-run", "flash", "module", "files", "fsck"};

struct CutResult {
    uint64_t k = 0;
    bool failed[CheckCount] = {};
    std::string summary;  // what the cut left and what the second installation did
    std::string details;  // one line per failed check, then the reports
    bool any_failed() const { return std::any_of(std::begin(failed), std::end(failed), [](bool f) { return f; }); }
};

// A cut installed again: its verdict and what the installation depended on.
struct Installed {
    CutResult result;
    std::string outcome;  // what the installation did
    RunInputs inputs;
    bool inputs_known = false;
};

[[noreturn]] void fail_usage(const std::string& problem) {
    fprintf(stderr, "runner sweep: %s\n", problem.c_str());
    exit(kSweepExitUsage);
}

std::string self_path() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? "runner" : path.string();
}

std::string absolute(const std::string& path) {
    return path.empty() ? path : fs::absolute(path).lexically_normal().string();
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

std::string quote(const std::string& text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return isalnum(static_cast<unsigned char>(c)) || strchr("/._-+=:,@%", c) != nullptr;
    });
    if(plain) return text;
    std::string quoted = "'";
    for(char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Installs on the card (the image file with `written` over it) and the flash as they are in
// this process, recording the installation's writes; the card's writes stay in memory.
InstallOutcome install_on(sdcard::SdCard& card, const std::unordered_map<uint32_t, sdcard::CardBlock>& written,
                          const SweepOptions& options, CutJournal* journal, RunInputs* inputs = nullptr) {
    card.image().keep_writes_in_memory();
    for(const auto& [block, bytes] : written) card.image().write(block, bytes.data());
    journal->record(card.image());
    InstallRun run;
    run.card = &card;
    run.deadline = sim::Time(options.deadline_seconds * double(sim::kSecond));
    run.show_log = false;
    InputWatch watch;
    if(inputs) watch.begin(card.image(), *journal);
    InstallOutcome outcome = install_run(run);
    if(inputs) *inputs = watch.end(card.image());
    return outcome;
}

// Writes the card and the volume alone (for fsck) into `folder`.
bool save_card(sdcard::SdCard& card, const SweepOptions& options, const MainVolume& volume,
               const std::string& folder, std::string* problem) {
    const auto& written = card.image().written_in_memory();
    return card_copy_write(options.card_path, written, 0, card.image().block_count(), folder + "/card.img",
                           problem) &&
           card_copy_write(options.card_path, written, volume.first_block, volume.block_count,
                           folder + "/volume.img", problem);
}

// The uninterrupted run, in a child: its journal and what it left, in `folder`.
int clean_run(const SweepOptions& options, const MainVolume& volume, const std::string& folder) {
    CutJournal journal;
    sdcard::SdCard card(sdcard::CardKind::SdV2Hc, options.card_path);
    InstallOutcome outcome = install_on(card, {}, options, &journal);
    if(outcome.exit != InstallExitSuccess) {
        fprintf(stderr, "runner sweep: the uninterrupted installation did not succeed: %s\n", outcome.message.c_str());
        return 1;
    }
    stm32u5::flash_trap_close();
    std::string problem;
    bool ok = journal.save(folder + "/journal.bin") && flash_file_save(folder + "/flash.bin") &&
              install_module_images().save(folder + "/module") && save_card(card, options, volume, folder, &problem);
    if(!ok) fprintf(stderr, "runner sweep: cannot keep the uninterrupted run's results in %s %s\n", folder.c_str(),
                    problem.c_str());
    return ok ? 0 : 1;
}

// One cut, in a child: the installation again on the state the sweeping process holds, judged
// against the reference; the verdict in folder/result, what the installation depended on in
// folder/inputs.
int cut_run(const SweepOptions& options, const MainVolume& volume, const CutState& state, const Reference& reference,
            const std::string& card_tool, const std::string& folder) {
    CutResult result;
    auto fail = [&](Check check, const std::string& detail) {
        result.failed[check] = true;
        result.details += std::string(kCheckNames[check]) + ": " + detail + "\n";
    };
    state.load_flash();
    sdcard::SdCard card(sdcard::CardKind::SdV2Hc, options.card_path);
    CutJournal rerun;
    RunInputs inputs;
    InstallOutcome outcome = install_on(card, state.card_blocks(), options, &rerun, &inputs);
    if(outcome.exit != InstallExitSuccess) fail(CheckRerun, outcome.message);
    const std::string summary =
        "made " + std::to_string(rerun.entries.size()) + " writes and ended: " + outcome.message;
    inputs.save(folder + "/inputs");  // unsaved, no later cut takes this verdict

    stm32u5::flash_trap_close();
    const uint8_t* flash = sim::flash();
    auto differs = std::mismatch(flash, flash + sim::kFlashSize, reference.flash.begin());
    if(differs.first != flash + sim::kFlashSize) {
        char text[64];
        snprintf(text, sizeof(text), "differs from 0x%08zx on", size_t(sim::kFlashBase + (differs.first - flash)));
        fail(CheckFlash, text);
    }

    std::string problem;
    FileTree module;
    if(!install_module_images().save(folder + "/module") || !host_tree_read(folder + "/module", &module, &problem)) {
        fail(CheckModule, "cannot read the module's images " + problem);
    } else if(std::string difference = tree_difference(module, reference.module); !difference.empty()) {
        fail(CheckModule, difference);
    }

    if(card_same(options.card_path, card.image().written_in_memory(), reference.card)) {
        // Byte for byte the card the uninterrupted run left: it reads back and checks as that one did.
        if(!reference.fsck_clean) fail(CheckFsck, reference.fsck_report);
    } else if(!save_card(card, options, volume, folder, &problem)) {
        fail(CheckFiles, problem);
    } else {
        FileTree files;
        if(!card_tree_read(card_tool, folder + "/card.img", volume, folder + "/files", &files, &problem)) {
            fail(CheckFiles, problem);
        } else if(std::string difference = tree_difference(files, reference.files); !difference.empty()) {
            fail(CheckFiles, difference);
        }
        std::string report;
        if(!fsck_clean(folder + "/volume.img", volume.exfat, &report)) fail(CheckFsck, report);
    }

    std::string verdict;
    for(int check = 0; check < CheckCount; check++) {
        if(result.failed[check]) verdict += std::string(verdict.empty() ? "" : " ") + kCheckNames[check];
    }
    write_text(folder + "/result", (verdict.empty() ? "ok" : verdict) + "\n" + summary + "\n" + result.details);
    return 0;
}

// What the child for cut k left in `folder`; `left` tells what the cut left.
Installed read_installed(uint64_t k, const std::string& left, const std::string& folder) {
    Installed installed;
    CutResult& result = installed.result;
    result.k = k;
    std::string text = read_whole(folder + "/result");
    if(text.empty()) {
        result.failed[CheckRerun] = true;
        result.details = "re-run: the cut's process ended without a verdict\n";
        result.summary = left + "; installing again ended without a verdict";
        return installed;
    }
    std::istringstream verdict(first_line(text));
    for(std::string name; verdict >> name;) {
        for(int check = 0; check < CheckCount; check++) {
            if(name == kCheckNames[check]) result.failed[check] = true;
        }
    }
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, installed.outcome);
    result.summary = left + "; installing again " + installed.outcome;
    result.details.assign(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>());
    installed.inputs_known = installed.inputs.load(folder + "/inputs");
    return installed;
}

std::string what_the_cut_left(const CutState& state) {
    return "the cut left " + std::to_string(state.card_blocks().size()) + " card blocks changed";
}

// Evenly over each stage's writes (its first and last included): half the sample shared
// equally by the stages, half by their number of writes.
std::vector<uint64_t> stratified_sample(const CutJournal& journal, unsigned size) {
    std::map<uint16_t, std::vector<uint64_t>> by_stage;
    for(uint64_t i = 0; i < journal.entries.size(); i++) by_stage[journal.entries[i].stage].push_back(i + 1);
    std::set<uint64_t> chosen;
    const double total = double(journal.entries.size());
    for(const auto& [stage, ks] : by_stage) {
        double share = size / 2.0 / double(by_stage.size()) + size / 2.0 * double(ks.size()) / total;
        size_t count = std::min(ks.size(), size_t(std::ceil(share)));
        for(size_t j = 0; j < count; j++) {
            size_t at = count == 1 ? 0 : size_t(std::llround(double(j) * double(ks.size() - 1) / double(count - 1)));
            chosen.insert(ks[at]);
        }
    }
    return {chosen.begin(), chosen.end()};
}

std::vector<uint64_t> select_cuts(const SweepOptions& options, const CutJournal& journal) {
    const uint64_t writes = journal.entries.size();
    std::vector<uint64_t> ks;
    if(!options.cuts.empty()) {
        for(uint64_t k : options.cuts) {
            if(k < 1 || k > writes) {
                fail_usage("--cut " + std::to_string(k) + " is not a write of this installation (1 to " +
                           std::to_string(writes) + ")");
            }
            ks.push_back(k);
        }
        std::sort(ks.begin(), ks.end());
        ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
    } else if(options.sample > 0) {
        ks = stratified_sample(journal, options.sample);
    } else {
        const uint64_t step = std::max<uint64_t>(options.step, 1);
        for(uint64_t k = step; k <= writes; k += step) ks.push_back(k);
    }
    if(options.shard.empty()) return ks;
    unsigned index = 0, count = 0;
    char end = 0;
    if(sscanf(options.shard.c_str(), "%u/%u%c", &index, &count, &end) != 2 || index < 1 || index > count) {
        fail_usage("--shard " + options.shard + " is not I/N with 1 <= I <= N");
    }
    std::vector<uint64_t> shard;
    for(size_t i = index - 1; i < ks.size(); i += count) shard.push_back(ks[i]);
    return shard;
}

std::string reproduce_command(const SweepOptions& options, uint64_t k) {
    std::string command = quote(self_path()) + " sweep --card " + quote(absolute(options.card_path));
    if(!options.flash_path.empty()) command += " --flash " + quote(absolute(options.flash_path));
    if(options.deadline_seconds != 600) command += " --deadline " + std::to_string(options.deadline_seconds);
    return command + " --cut " + std::to_string(k) + " --keep cut-" + std::to_string(k);
}

void print_table(const CutJournal& journal, const std::vector<CutResult>& results) {
    struct Row {
        uint64_t writes = 0, cuts = 0, recovered = 0;
        uint64_t failed[CheckCount] = {};
    };
    std::vector<Row> rows(journal.stages.size());
    Row all;
    for(const JournalEntry& entry : journal.entries) rows[entry.stage].writes++;
    all.writes = journal.entries.size();
    for(const CutResult& result : results) {
        for(Row* row : {&rows[journal.entries[result.k - 1].stage], &all}) {
            row->cuts++;
            row->recovered += !result.any_failed();
            for(int check = 0; check < CheckCount; check++) row->failed[check] += result.failed[check];
        }
    }
    printf("%-24s %7s %6s %9s", "stage", "writes", "cuts", "recovered");
    for(const char* name : kCheckNames) printf(" %6s", name);
    printf("\n");
    auto print_row = [](const std::string& name, const Row& row) {
        printf("%-24s %7llu %6llu %9llu", name.c_str(), (unsigned long long)row.writes, (unsigned long long)row.cuts,
               (unsigned long long)row.recovered);
        for(uint64_t failed : row.failed) printf(" %6llu", (unsigned long long)failed);
        printf("\n");
    };
    for(size_t stage = 0; stage < rows.size(); stage++) print_row(journal.stages[stage], rows[stage]);
    print_row("all", all);
}

// Every cut not recovered with the command that repeats it; with `each_cut` (cuts named on the
// command line) every cut, with what it left and everything the checks reported.
void print_cuts(const SweepOptions& options, const CutJournal& journal, const std::vector<CutResult>& results,
                bool each_cut) {
    for(const CutResult& result : results) {
        if(!each_cut && !result.any_failed()) continue;
        const JournalEntry& entry = journal.entries[result.k - 1];
        printf("cut %llu (%s, %s %u): %s\n", (unsigned long long)result.k, journal.stages[entry.stage].c_str(),
               write_kind_name(entry.kind), entry.address, result.any_failed() ? "not recovered" : "recovered");
        if(each_cut) printf("  %s\n", result.summary.c_str());
        std::istringstream details(result.details);
        for(std::string line; std::getline(details, line);) {
            bool heading = false;
            for(const char* name : kCheckNames) heading |= line.rfind(std::string(name) + ": ", 0) == 0;
            if(heading || each_cut) printf("  %s\n", line.c_str());
        }
        if(result.any_failed()) printf("  reproduce: %s\n", reproduce_command(options, result.k).c_str());
    }
}

// The cuts split into runs of neighbours, one per job: a lane takes its cuts in order, so the
// last installation can stand for the next cut, and a lane left without cuts takes the back half
// of the longest run left.
struct Lane {
    size_t at = 0;                    // the cut taken last
    size_t next = 0, end = 0;         // the cuts still to take
    std::unique_ptr<CutState> state;  // at the cut taken last
    std::shared_ptr<const Installed> last;
    pid_t running = 0;  // the installation for the cut at `at`
};

class Lanes {
public:
    Lanes(const CutJournal& journal, const std::vector<uint64_t>& ks, unsigned jobs) {
        const size_t count = std::max<size_t>(1, std::min<size_t>(jobs, ks.size()));
        lanes_.resize(count);
        for(size_t i = 0; i < count; i++) {
            lanes_[i].next = ks.size() * i / count;
            lanes_[i].end = ks.size() * (i + 1) / count;
            lanes_[i].state = std::make_unique<CutState>(journal);
        }
    }

    std::vector<Lane>& all() { return lanes_; }

    // Moves the lane to its next cut, taking one from another lane when it has none.
    bool take(Lane& lane) {
        if(lane.next == lane.end) {
            Lane* longest = &lane;
            for(Lane& other : lanes_) {
                if(other.end - other.next > longest->end - longest->next) longest = &other;
            }
            if(longest->end - longest->next < 2) return false;
            const size_t half = longest->next + (longest->end - longest->next) / 2;
            lane.next = half;
            lane.end = longest->end;
            longest->end = half;
            lane.state = std::make_unique<CutState>(*longest->state);
            lane.last = longest->last;
        }
        lane.at = lane.next++;
        return true;
    }

    Lane* running_one() {
        for(Lane& lane : lanes_) {
            if(lane.running) return &lane;
        }
        return nullptr;
    }

    Lane* running(pid_t pid) {
        for(Lane& lane : lanes_) {
            if(lane.running == pid) return &lane;
        }
        return nullptr;
    }

private:
    std::vector<Lane> lanes_;
};

std::string make_work_folder(const SweepOptions& options) {
    if(!options.keep_dir.empty()) {
        std::error_code error;
        fs::create_directories(options.keep_dir, error);
        if(error) fail_usage("cannot make " + options.keep_dir + ": " + error.message());
        return absolute(options.keep_dir);
    }
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/runner-sweep-XXXXXX";
    if(!mkdtemp(pattern.data())) fail_usage("cannot make a scratch folder in " + pattern);
    return pattern;
}

int sweep_main(const SweepOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    MainVolume volume;
    std::string problem;
    if(!main_volume_find(options.card_path, &volume, &problem)) fail_usage(problem);
    if(!options.flash_path.empty() && !flash_file_load(options.flash_path, &problem)) fail_usage(problem);
    std::string card_tool = options.card_tool;
    if(card_tool.empty()) {
        fs::path beside = fs::path(self_path()).parent_path().parent_path() / "card" / "card";
        card_tool = fs::exists(beside) ? beside.string() : "card";
    }
    const std::string work = make_work_folder(options);
    const std::string reference_folder = work + "/reference";
    fs::create_directories(reference_folder);

    fflush(stdout);
    pid_t clean = fork();
    if(clean == 0) _exit(clean_run(options, volume, reference_folder));
    int status = 0;
    if(clean < 0 || waitpid(clean, &status, 0) != clean || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if(options.keep_dir.empty()) fs::remove_all(work);
        return SweepExitCleanRunFailed;
    }

    CutJournal journal;
    Reference reference;
    if(!journal.load(reference_folder + "/journal.bin")) fail_usage("cannot read back the journal");
    const std::string flash_text = read_whole(reference_folder + "/flash.bin");
    reference.flash.assign(flash_text.begin(), flash_text.end());
    if(reference.flash.size() != sim::kFlashSize ||
       !host_tree_read(reference_folder + "/module", &reference.module, &problem) ||
       !card_tree_read(card_tool, reference_folder + "/card.img", volume, reference_folder + "/files",
                       &reference.files, &problem)) {
        fprintf(stderr, "runner sweep: cannot read what the uninterrupted run left: %s\n", problem.c_str());
        return SweepExitCleanRunFailed;
    }
    reference.fsck_clean = fsck_clean(reference_folder + "/volume.img", volume.exfat, &reference.fsck_report);
    fs::remove(reference_folder + "/volume.img");
    CutState uninterrupted(journal);
    uninterrupted.advance_to(journal.entries.size());
    reference.card = uninterrupted.card_blocks();

    uint64_t counts[3] = {};
    for(const JournalEntry& entry : journal.entries) counts[size_t(entry.kind)]++;
    const std::vector<uint64_t> ks = select_cuts(options, journal);
    const unsigned jobs = options.jobs ? options.jobs : unsigned(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    printf("uninterrupted run: %zu writes (%llu card blocks, %llu flash erases, %llu flash programs), %zu files "
           "on the volume, fsck %s\n",
           journal.entries.size(), (unsigned long long)counts[0], (unsigned long long)counts[1],
           (unsigned long long)counts[2], reference.files.size(), reference.fsck_clean ? "clean" : "NOT clean");
    if(!reference.fsck_clean) printf("%s", reference.fsck_report.c_str());
    printf("cutting after %zu of them, %u at a time\n", ks.size(), jobs);
    fflush(stdout);

    CutReuse reuse(journal, options.card_path);
    auto folder_of = [&](uint64_t k) { return work + "/cut-" + std::to_string(k); };
    Lanes lanes(journal, ks, jobs);
    std::vector<CutResult> results;
    size_t installations = 0;
    auto note = [&](const CutResult& result) {
        results.push_back(result);
        if(result.any_failed()) {
            fprintf(stderr, "cut %llu: %s\n", (unsigned long long)result.k, first_line(result.details).c_str());
        }
        if(ks.size() >= 20 && results.size() % (ks.size() / 20) == 0) {
            fprintf(stderr, "swept %zu of %zu cuts in %.0f s\n", results.size(), ks.size(), seconds_since(start));
        }
    };
    // Takes the lane's cuts until one needs an installation, which it starts.
    auto go_on = [&](Lane& lane) {
        while(lanes.take(lane)) {
            const uint64_t k = ks[lane.at];
            lane.state->advance_to(k);
            const Installed* last = lane.last.get();
            if(!options.no_reuse && last && last->inputs_known && reuse.same_outcome(last->inputs, last->result.k, k)) {
                CutResult result = last->result;
                result.k = k;
                result.summary = what_the_cut_left(*lane.state) + "; installing again goes as after cut " +
                                 std::to_string(last->result.k) + ": it " + last->outcome;
                note(result);
                continue;
            }
            const std::string folder = folder_of(k);
            fs::create_directories(folder);
            fflush(stdout);
            fflush(stderr);
            pid_t pid = fork();
            if(pid == 0) _exit(cut_run(options, volume, *lane.state, reference, card_tool, folder));
            if(pid < 0) fail_usage("cannot fork");
            lane.running = pid;
            installations++;
            return;
        }
    };
    for(Lane& lane : lanes.all()) go_on(lane);
    while(Lane* lane = lanes.running_one()) {
        int child_status = 0;
        pid_t pid = wait(&child_status);
        if(pid < 0) fail_usage("lost the installations' processes");
        if(pid != lane->running) lane = lanes.running(pid);
        if(!lane) continue;
        const uint64_t k = ks[lane->at];
        auto installed = std::make_shared<Installed>(read_installed(k, what_the_cut_left(*lane->state), folder_of(k)));
        lane->running = 0;
        lane->last = installed;
        note(installed->result);
        if(options.keep_dir.empty() || !installed->result.any_failed()) fs::remove_all(folder_of(k));
        go_on(*lane);
    }
    std::sort(results.begin(), results.end(), [](const CutResult& a, const CutResult& b) { return a.k < b.k; });

    print_table(journal, results);
    print_cuts(options, journal, results, !options.cuts.empty());
    const size_t recovered = size_t(std::count_if(results.begin(), results.end(),
                                                  [](const CutResult& result) { return !result.any_failed(); }));
    printf("%zu of %zu cuts recovered in %.1f s; installed again after %zu of them, each other cut installs as "
           "one of those\n",
           recovered, results.size(), seconds_since(start), installations);
    if(options.keep_dir.empty()) {
        fs::remove_all(work);
    } else {
        printf("kept in %s: the uninterrupted run (reference/) and each installation not recovered (cut-K/)\n",
               work.c_str());
    }
    return recovered == results.size() && reference.fsck_clean ? SweepExitRecovered : SweepExitNotRecovered;
}

}  // namespace

void sweep_command(CLI::App& runner, int* exit_code) {
    auto options = std::make_shared<SweepOptions>();
    CLI::App* sweep = runner.add_subcommand(
        "sweep", "cut the power after each write of an installation and check that installing again recovers");
    sweep->add_option("--card", options->card_path, "card image to install from (left unchanged)")
        ->required()
        ->check(CLI::ExistingFile);
    sweep->add_option("--flash", options->flash_path, "4 MiB flash image to start from (default: erased)")
        ->check(CLI::ExistingFile);
    auto* step = sweep->add_option("--step", options->step, "cut after every N-th write only")
                     ->check(positive_number());
    auto* sample = sweep->add_option("--sample", options->sample,
                                     "cut after about N writes spread over every stage")
                       ->check(positive_number());
    auto* cuts = sweep->add_option("--cut", options->cuts, "cut after these writes only (1 is the first)")
                     ->delimiter(',');
    step->excludes(sample)->excludes(cuts);
    sample->excludes(cuts);
    sweep->add_option("--shard", options->shard, "take the I-th of N equal shares of the cut points");
    sweep->add_option("--jobs", options->jobs, "cuts run at once (default: one per processor)")
        ->check(positive_number());
    sweep->add_option("--keep", options->keep_dir,
                      "keep the uninterrupted run and every cut not recovered in this folder");
    sweep->add_option("--deadline", options->deadline_seconds, "virtual seconds each installation may take")
        ->check(positive_number())
        ->capture_default_str();
    sweep->add_option("--card-tool", options->card_tool, "the card tool (default: the one built beside the runner)");
    sweep->add_flag("--no-reuse", options->no_reuse,
                    "install again after every cut, also where an earlier cut's installation shows how it goes");
    sweep->footer("Exit status: 0 every cut recovered, 1 a cut did not (or the uninterrupted run left a volume\n"
                  "fsck finds fault with), 2 the uninterrupted installation failed, 3 bad arguments or files.");
    sweep->callback([options, exit_code] { *exit_code = sweep_main(*options); });
}

}  // namespace runner
