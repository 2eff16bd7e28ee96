/*
 * Gives the installation tests their working parts: scratch directories, shell commands, sample
 * data, runs of the installer and comparisons of the outcome. A test first has make_sample fill
 * its directory, then runs the installer on a card and a flash file there; the run's printed lines
 * are parsed into reports with times. Afterwards the flash is compared with an image computed from
 * the inputs, and the card's files are extracted into a Tree and compared by path and content. The
 * card, package and runner tools are separate programs reached through sh, so paths are quoted
 * before they go into a command.
 */
#include "tests/scenario/install_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/common/sparse_copy.h"

namespace fs = std::filesystem;

namespace install_scenario {

namespace {

// The address that corresponds to offset 0 of a flash file: 0x08040000 is offset 0x40000.
constexpr uint32_t kFlashBase = 0x08000000;
constexpr size_t kPageSize = 8192;

// The runner's report lines in its output.
void read_reports(RunResult& result) {
    std::istringstream lines(result.out);
    for(std::string line; std::getline(lines, line);) {
        double seconds;
        int percent;
        int consumed = 0;
        // %n is not counted in sscanf's result, and it is stored only once the percent sign has
        // matched, so consumed above 0 proves the whole pattern. "[install 12.5 s] 40% [##  ]
        // Writing flash" gives 12.5, 40 and "Writing flash"; other lines are skipped.
        if(sscanf(line.c_str(), "[install %lf s] %d%%%n", &seconds, &percent, &consumed) == 2 && consumed > 0) {
            size_t text_at = line.find_first_not_of(' ', size_t(consumed));
            // The progress bar between the figure and the text.
            if(text_at != std::string::npos && line[text_at] == '[') {
                text_at = line.find_first_not_of(' ', line.find(']', text_at) + 1);
            }
            result.reports.push_back({seconds, percent, text_at == std::string::npos ? "" : line.substr(text_at)});
        }
    }
}

std::string tool(const char* name) {
    return std::string(BUILD_DIR) + "/tools/" + name + "/" + name;
}

// Directories are stored with a trailing slash and no data, so a comparison also notices an empty
// directory, or a file standing where a directory should be.
void read_tree(const fs::path& root, Tree& tree) {
    for(const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).generic_string();
        if(entry.is_directory()) {
            tree[relative + "/"] = {};
        } else {
            tree[relative] = read_file(entry.path().string());
        }
    }
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char name[] = "/tmp/install_scenario_XXXXXX";
    path_ = mkdtemp(name);
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// Returns the command's exit status, or -1 if the pipe could not be opened or the shell did not
// exit normally. The output is read to its end before pclose, so a command that prints a lot
// cannot block on a full pipe.
int sh(const std::string& command, std::string* out) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if(!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
    int status = pclose(pipe);
    if(out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quote(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string opened again: it's becomes 'it'\''s'.
    for(char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

void copy_file(const std::string& from, const std::string& to) {
    std::string problem;
    // A failed ASSERT leaves just this function; the caller carries on unless it checks for the
    // failure itself.
    ASSERT_TRUE(sparse_copy::file(from, to, &problem)) << problem;
}

void make_sample(const std::string& dir) {
    // Under ctest a setup test has made it once for every test process (see CMakeLists.txt).
    if(const char* shared = getenv("INSTALL_SAMPLE_DIR"); shared && *shared) {
        ASSERT_TRUE(fs::exists(std::string(shared) + "/card.img")) << "no sample in " << shared;
        std::string problem;
        ASSERT_TRUE(sparse_copy::tree(shared, dir, &problem)) << problem;
        return;
    }
    // Made once per process and kept until it ends; each caller gets its own copy to change. done
    // is set after the script succeeds, so a failed attempt is repeated by the next call.
    static TempDir made;
    static bool done = false;
    if(!done) {
        std::string out;
        int status = sh("bash " + quote(std::string(SOURCE_DIR) + "/tools/sample/make_sample.sh") + " " +
                            quote(BUILD_DIR) + " " + quote(made.path()),
                        &out);
        ASSERT_EQ(status, 0) << out;
        done = true;
    }
    std::string problem;
    ASSERT_TRUE(sparse_copy::tree(made.path(), dir, &problem)) << problem;
}

double RunResult::first(const std::string& prefix) const {
    for(const Report& report : reports) {
        // rfind with position 0 can match at the start alone, so this tests for a prefix. The
        // earliest matching report wins, and -1 says there was none.
        if(report.text.rfind(prefix, 0) == 0) return report.seconds;
    }
    return -1;
}

RunResult run_installer(const std::string& card, const std::string& flash, double deadline, double card_fault_at,
                        const std::string& module_dir, const std::string& pictures_dir,
                        const std::string& extra_options) {
    std::string command = quote(tool("runner")) + " install --card " + quote(card) + " --flash " + quote(flash);
    if(!module_dir.empty()) command += " --module " + quote(module_dir);
    if(!pictures_dir.empty()) command += " --pictures " + quote(pictures_dir);
    // Added unquoted, so the shell splits it into separate options; the caller must quote any
    // value inside it that needs it.
    if(!extra_options.empty()) command += " " + extra_options;
    if(deadline > 0) command += " --deadline " + std::to_string(deadline);
    if(card_fault_at > 0) command += " --card-fault-at " + std::to_string(card_fault_at);
    RunResult result;
    result.status = sh(command, &result.out);
    read_reports(result);
    return result;
}

RunResult uninterrupted_run(const std::string& dir, bool files) {
    const char* shared = getenv("INSTALL_SAMPLE_DIR");
    if(!shared || !*shared) {
        // The installer changes the card it is given, so it runs on a copy and card.img stays as
        // the start for later runs. This path needs make_sample to have filled dir, and leaves
        // both reference files whatever `files` says.
        copy_file(dir + "/card.img", dir + "/reference.img");
        return run_installer(dir + "/reference.img", dir + "/reference.flash");
    }
    const std::string made = std::string(shared) + "_uninterrupted";
    RunResult result;
    const Bytes status = read_file(made + "/status");
    EXPECT_FALSE(status.empty()) << "no uninterrupted run in " << made;
    result.status = status.empty() ? -1 : std::stoi(std::string(status.begin(), status.end()));
    const Bytes out = read_file(made + "/out.txt");
    result.out.assign(out.begin(), out.end());
    // The stored output goes through the same parser as a live run, so the stage times are
    // available to the caller here too.
    read_reports(result);
    if(files) {
        copy_file(made + "/reference.img", dir + "/reference.img");
        copy_file(made + "/reference.flash", dir + "/reference.flash");
    }
    return result;
}

Bytes expected_flash(const std::string& inputs_dir, const Bytes& before) {
    Bytes flash = before;
    std::ifstream layout(inputs_dir + "/layout.txt");
    std::string name;
    std::string address_text;
    while(layout >> name >> address_text) {
        uint32_t address = uint32_t(std::stoul(address_text, nullptr, 16));
        Bytes image = read_file(inputs_dir + "/" + name);
        size_t offset = address - kFlashBase;
        // Rounds the image's end up to a whole page. 10000 bytes at offset 0 end at 16384, so
        // bytes 10000 to 16383 become 0xFF. The fill starts at the image's own offset, so images
        // are taken to begin on a page boundary, and `before` must reach the rounded end. The fill
        // comes before the copy, which it would otherwise wipe out.
        size_t touched_end = (offset + image.size() + kPageSize - 1) / kPageSize * kPageSize;
        std::fill(flash.begin() + long(offset), flash.begin() + long(touched_end), 0xFF);
        std::copy(image.begin(), image.end(), flash.begin() + long(offset));
    }
    return flash;
}

Tree card_tree(const std::string& card) {
    TempDir out;
    std::string log;
    int status = sh(quote(tool("card")) + " get " + quote(card) + " ext / " + quote(out.file("ext")), &log);
    EXPECT_EQ(status, 0) << log;
    Tree tree;
    // After a failed extraction the tree stays empty, and the expectation above has already failed
    // the test.
    if(status == 0) read_tree(out.file("ext"), tree);
    return tree;
}

Tree expected_tree(const std::string& sample_dir) {
    TempDir resources;
    std::string log;
    int status = sh("tar -xf " + quote(sample_dir + "/package/resources.tar") + " -C " + quote(resources.path()), &log);
    EXPECT_EQ(status, 0) << log;
    Tree tree;
    read_tree(resources.path(), tree);
    // Directories need entries of their own, because read_tree lists them on the card's side.
    tree["update/"] = {};
    tree["update/sample/"] = {};
    for(const auto& entry : fs::directory_iterator(sample_dir + "/package")) {
        tree["update/sample/" + entry.path().filename().string()] = read_file(entry.path().string());
    }
    tree[".sys_update.txt"] = read_file(sample_dir + "/pointer.txt");
    add_display_settings(tree);
    return tree;
}

void add_display_settings(Tree& tree) {
    // Compared byte for byte, so the tabs and the lack of a final newline matter.
    const std::string settings = "{\n\t\"brightness\":\t255\n}";
    tree["apps_data/"] = {};
    for(const char* service : {"front_display", "back_display"}) {
        tree["apps_data/" + std::string(service) + "/"] = {};
        tree["apps_data/" + std::string(service) + "/config.json"] = Bytes(settings.begin(), settings.end());
    }
}

// The first pass finds missing and differing paths, the second those that were not expected; equal
// trees give an empty string.
std::string tree_difference(const Tree& got, const Tree& expected) {
    std::string report;
    for(const auto& [path, data] : expected) {
        auto found = got.find(path);
        if(found == got.end()) {
            report += "missing " + path + "\n";
        } else if(found->second != data) {
            report += "differs " + path + "\n";
        }
    }
    for(const auto& [path, data] : got) {
        if(!expected.count(path)) report += "extra " + path + "\n";
    }
    return report;
}

int fsck_main_volume(const std::string& card, std::string* out) {
    // The partition table's second entry: first sector and sector count, little-endian.
    Bytes mbr(512);
    std::ifstream in(card, std::ios::binary);
    in.read(reinterpret_cast<char*>(mbr.data()), 512);
    // Each byte is widened before its shift, so the top one cannot run into an int's sign bit. The
    // bytes 00 08 00 00 give 2048.
    auto u32 = [&](size_t at) {
        return uint32_t(mbr[at]) | uint32_t(mbr[at + 1]) << 8 | uint32_t(mbr[at + 2]) << 16 | uint32_t(mbr[at + 3]) << 24;
    };
    // The table starts at byte 446 with 16 bytes per entry, so the second entry is at 462, its
    // first sector at 470 and its count at 474.
    const size_t entry = 446 + 16;
    uint64_t first = u32(entry + 8);
    uint64_t count = u32(entry + 12);
    TempDir scratch;
    std::string volume = scratch.file("main.img");
    std::string problem;
    if(!sparse_copy::extract(card, off_t(first * 512), off_t(count * 512), volume, &problem)) {
        if(out) *out = problem;
        return -1;
    }
    // With -n the check repairs nothing, so the status describes the volume as the installer left
    // it.
    return sh("fsck.exfat -n " + quote(volume), out);
}

// The arguments go to the shell as they are, so callers quote the paths in them.
void card_command(const std::string& arguments) {
    std::string out;
    ASSERT_EQ(sh(quote(tool("card")) + " " + arguments, &out), 0) << arguments << "\n" << out;
}

void put_package_file(const std::string& card, const std::string& host_file, const std::string& name) {
    // The old file is removed before the new one is put in its place. A failure here is recorded
    // but does not stop the put, since the ASSERT leaves card_command alone.
    card_command("rm " + quote(card) + " ext " + quote("/update/sample/" + name));
    card_command("put " + quote(card) + " ext " + quote(host_file) + " " + quote("/update/sample/" + name));
}

// Builds into dir/variant and replaces the four files on dir/card.img, so it must run before that
// card is copied or installed from. dir/package is not touched, so expected_tree still describes
// the original package.
void rebuild_package(const std::string& dir, const std::string& options) {
    std::string inputs = dir + "/inputs";
    std::string command = quote(tool("package")) + " build --out " +
                          quote(dir + "/variant") + " --stage " + quote(inputs + "/stage.bin") + " --dfu 0x08000000:" +
                          quote(inputs + "/firmware_low.bin") + " --dfu 0x08040000:" +
                          quote(inputs + "/firmware_high.bin") + " --resources " + quote(inputs + "/resources") +
                          " --timestamp 1735689600 " + options;
    std::string out;
    ASSERT_EQ(sh(command, &out), 0) << out;
    for(const char* name : {"update.json", "stage.bin", "firmware.dfu", "resources.tar"}) {
        put_package_file(dir + "/card.img", dir + "/variant/" + name, name);
    }
}

}  // namespace install_scenario
