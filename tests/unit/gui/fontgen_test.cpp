// The committed font tables are exactly what the command in their header makes from Debian's
// misc-fixed fonts; the generator refuses bad arguments by name.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Each name stands for a .cpp file in lib/lvgl_addons/fonts whose header must hold the fontgen
// command that made it.
const char* const kFonts[] = {"lv_font_tiny_6", "lv_font_tiny5_8", "lv_font_cubic_12", "lv_font_ark_numerals_regular_10",
                              "lv_font_ark_regular_10", "lv_font_ark_regular_20"};

// A file that cannot be opened gives an empty string, which the callers notice when their search
// in it finds nothing.
std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Appends to out without clearing it, so a caller that reuses the string has to empty it first. A
// pipe that failed to open leaves status at -1, which does not count as a normal exit and so is
// answered as -1.
int run(const std::string& command, std::string* out) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[512];
    while(pipe && fgets(buffer, sizeof(buffer), pipe)) *out += buffer;
    int status = pipe ? pclose(pipe) : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Fontgen, CommittedTablesComeFromTheCommandInTheirHeader) {
    std::string scratch = testing::TempDir() + "fontgen_check";
    for(const char* name : kFonts) {
        SCOPED_TRACE(name);
        std::string committed_path = std::string(SOURCE_DIR) + "/lib/lvgl_addons/fonts/" + name + ".cpp";
        std::string committed = read(committed_path);
        size_t at = committed.find("//   fontgen ");
        ASSERT_NE(at, std::string::npos);
        // The 5 skips the two slashes and three spaces before the command, which then runs to the
        // end of that line.
        std::string command = committed.substr(at + 5, committed.find('\n', at) - at - 5);
        // Only the word fontgen is cut off; the space after it stays, so the arguments can be
        // appended straight to the FONTGEN path.
        std::string arguments = command.substr(std::string("fontgen").size());
        std::string out;
        // The same arguments, written elsewhere; the header names the output, so compare past it.
        std::string output = std::string("lib/lvgl_addons/fonts/") + name + ".cpp";
        size_t o = arguments.find(" -o " + output);
        ASSERT_NE(o, std::string::npos);
        // The 4 is the length of " -o ", so option and path are replaced together and the
        // committed file is not overwritten.
        arguments.replace(o, 4 + output.size(), " -o " + scratch + ".cpp");
        ASSERT_EQ(run(std::string(FONTGEN) + arguments, &out), 0) << out;
        std::string made = read(scratch + ".cpp");
        // Everything before the first #include is the header comment, which quotes the command and
        // may differ; from there on the two files must match byte for byte.
        size_t committed_body = committed.find("#include");
        size_t made_body = made.find("#include");
        ASSERT_NE(made_body, std::string::npos);
        EXPECT_EQ(made.substr(made_body), committed.substr(committed_body));
    }
    // The passes share one scratch file, each overwriting the last, so one removal at the end is
    // enough.
    std::remove((scratch + ".cpp").c_str());
}

TEST(Fontgen, HelpAndErrorsNameTheProblem) {
    std::string out;
    EXPECT_EQ(run(std::string(FONTGEN) + " --help", &out), 0);
    EXPECT_NE(out.find("usage: fontgen"), std::string::npos);
    // Each case expects exit status 1 and the message somewhere in the output. The two cases with
    // source "a" expect the argument error to be reported, not a complaint about opening a font of
    // that name.
    struct Case {
        const char* arguments;
        const char* message;
    } cases[] = {
        {" --name x --line-height 5 --base-line 1 -o /tmp/x.cpp", "no --source given"},
        {" --name x --base-line 1 --source a:1 -o /tmp/x.cpp", "--line-height is missing"},
        {" --name x --line-height 5 --base-line 1 --source /nonexistent.bdf:0x20 -o /tmp/x.cpp", "cannot open font '/nonexistent.bdf'"},
        {" --name x --line-height 5 --base-line 1 --source a:0x30-0x20 -o /tmp/x.cpp", "range '0x30-0x20' runs backwards"},
        {" --bogus", "unknown argument '--bogus'"},
    };
    for(const Case& c : cases) {
        out.clear();
        EXPECT_EQ(run(std::string(FONTGEN) + c.arguments, &out), 1) << c.arguments;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}
