// Every tool answers --help and --version with exit status 0, and a bad command line with its
// usage status and a message that names what was wrong.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// Runs the command line tools as child processes and checks their exit status and output. A table
// pairs arguments with the expected status and a piece of text; the test joins tool and arguments
// into a shell command, and this helper collects the output and turns the wait status into a plain
// number. It returns -1 when the command cannot be started or does not exit normally, which
// matches no row.
int run(const std::string& command, std::string* output) {
    // Usage errors may go to stderr, so both streams are merged into the pipe.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if(!pipe) return -1;
    output->clear();
    char buffer[4096];
    // The buffer is not null-terminated, so the count must go along with it.
    for(size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CommandLine {
    const char* tool;
    const char* arguments;
    int status;
    const char* says;  // part of what the tool prints
};

// In these rows the runner answers 2 for a bad option before any subcommand and 3 for errors
// within one; the card tool uses 2 for both.
const CommandLine kCommandLines[] = {
    {RUNNER, "--help", 0, "Usage: runner"},
    {RUNNER, "install --help", 0, "--card"},
    {RUNNER, "sweep --help", 0, "--shard"},
    {RUNNER, "--version", 0, "runner "},
    {RUNNER, "--bogus", 2, "--bogus"},
    {RUNNER, "--deadline soon", 2, "soon"},
    {RUNNER, "install --flash f.bin", 3, "--card"},
    {RUNNER, "install --card c.img --flash f.bin --deadline -1", 3, "-1"},
    {RUNNER, "sweep --card /nonexistent.img", 3, "/nonexistent.img"},
    {RUNNER, "sweep --card /dev/null --step 2 --sample 5", 3, "--sample"},
    {CARD_TOOL, "--help", 0, "Usage: card"},
    {CARD_TOOL, "put --help", 0, "host-path"},
    {CARD_TOOL, "--version", 0, "card "},
    {CARD_TOOL, "", 2, "subcommand"},
    {CARD_TOOL, "format x.img", 2, "format"},
    {CARD_TOOL, "ls x.img nowhere", 2, "nowhere"},
    {CARD_TOOL, "create x.img --size 12Q", 2, "12Q"},
    {CARD_TOOL, "create x.img --size 64M --fs ntfs", 2, "ntfs"},
    {CARD_TOOL, "put x.img ext /nonexistent/file /file", 2, "/nonexistent/file"},
};

TEST(ToolCommandLine, HelpVersionAndErrors) {
    for(const CommandLine& line : kCommandLines) {
        std::string command = std::string(line.tool) + " " + line.arguments;
        SCOPED_TRACE(command);
        std::string output;
        EXPECT_EQ(run(command, &output), line.status) << output;
        EXPECT_NE(output.find(line.says), std::string::npos) << output;
    }
}

}  // namespace
