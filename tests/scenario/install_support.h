#pragma once

// The installer's scenarios as a user runs them: the sample package made by the package
// builder, put on a card image with the card tool, installed by the device runner's install
// mode, and the card and flash judged afterwards with the card tool and fsck.exfat.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace install_scenario {

using Bytes = std::vector<uint8_t>;
// Card path (relative, '/'-separated) to content; folders map to "/" entries with no content.
using Tree = std::map<std::string, Bytes>;

// A scratch folder removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command; its exit status, with stdout and stderr in *out.
int sh(const std::string& command, std::string* out = nullptr);
std::string quote(const std::string& text);

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);
void copy_file(const std::string& from, const std::string& to);

// tools/sample/make_sample.sh into `dir`: inputs/, package/, card.img. Once per process, or once
// for all of them where INSTALL_SAMPLE_DIR names a sample made already; each call copies the
// result into `dir`.
void make_sample(const std::string& dir);

struct RunResult {
    int status = -1;  // the runner's exit status
    std::string out;  // its standard output and error
    // The runner's report lines: virtual time in seconds, percentage, text ("FAILED: ..." if so).
    struct Report {
        double seconds;
        int percent;
        std::string text;
    };
    std::vector<Report> reports;
    // Virtual time of the first report whose text starts with `prefix`; -1 if none.
    double first(const std::string& prefix) const;
};

// `runner install` on the card and flash files; deadline in virtual seconds, 0 for none; the card
// stops answering at card_fault_at virtual seconds, 0 for never; the wireless module's installed
// images are saved into module_dir and the displays' final pictures into pictures_dir when given;
// extra_options go to the runner as they stand.
RunResult run_installer(const std::string& card, const std::string& flash, double deadline = 0,
                        double card_fault_at = 0, const std::string& module_dir = "",
                        const std::string& pictures_dir = "", const std::string& extra_options = "");

// The sample installed without interruption from the card.img in `dir`: what the runner said and,
// with `files`, reference.img and reference.flash there as it left them. Under ctest a setup test
// has run it once for every test process (tests/scenario/uninterrupted_run.sh); a call copies its
// card and flash into `dir` only when asked for them.
RunResult uninterrupted_run(const std::string& dir, bool files = true);

// The flash image after installing the sample's two images onto a flash that held `before`:
// each image at its address, the rest of every page it touches erased, other pages unchanged.
Bytes expected_flash(const std::string& inputs_dir, const Bytes& before);

// Everything on the card's main volume.
Tree card_tree(const std::string& card);
// What the main volume holds after the sample's installation: the new resources with their
// Manifest, the package, the pointer file and the display services' settings.
Tree expected_tree(const std::string& sample_dir);
// The display services' settings as they write them at start-up on a card without them
// (brightness 255: no setting).
void add_display_settings(Tree& tree);
// Paths present in one tree and not the other, or with other content, one a line.
std::string tree_difference(const Tree& got, const Tree& expected);

// The card tool with these arguments; a failure fails the test.
void card_command(const std::string& arguments);
// Replaces a file of the sample package on the card.
void put_package_file(const std::string& card, const std::string& host_file, const std::string& name);
// Rebuilds the sample package from its inputs with extra builder options and puts every file of
// it on the card (dir/card.img) in place of the sample's.
void rebuild_package(const std::string& dir, const std::string& options);

// fsck.exfat -n on the card's main volume: exit status, report in *out.
int fsck_main_volume(const std::string& card, std::string* out);

}  // namespace install_scenario
