// The sender against Kermit receivers nobody here wrote: gkermit and C-Kermit in receive mode on
// a pseudo-terminal. The sender runs on the device; its output and input are the terminal's
// master side, and the receiver writes the file into a fresh folder.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/unit/kermit/kermit_device.h"
#include "tests/unit/kermit/terminal_child.h"

using kermit_device::contains;
using kermit_device::Io;
using kermit_device::on_device;
using kermit_device::pattern;

namespace {

namespace fs = std::filesystem;

// A receiver process on the slave side of a terminal in raw mode.
struct Receiver {
    int master = -1;
    // Stays above zero only while there is a child to reap. The destructor relies on this, since
    // kill with -1 would signal every process it may reach.
    pid_t pid = -1;
    fs::path folder;

    // The order matters: the slave can be opened only after grantpt and unlockpt, and raw mode has
    // to be set before the child starts, or the first packets could be echoed or have their
    // carriage returns changed.
    explicit Receiver(const std::vector<const char*>& argv) {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char templ[] = "/tmp/kermit_rx_XXXXXX";
        folder = mkdtemp(templ);
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        const char* slave_name = ptsname(master);
        int slave = open(slave_name, O_RDWR | O_NOCTTY);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        pid = terminal_child_spawn(argv, folder, slave, true);
        // With the parent's copy closed, a read on the master ends once the child has gone instead
        // of waiting for more.
        close(slave);
    }
    // Kills the child only if wait() has not collected it, as when a check ended the test early.
    ~Receiver() {
        if(pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
        fs::remove_all(folder);
    }
    // The receiver's exit status once it ended by itself.
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        // The process is reaped and its number may be used again, so the destructor must not
        // signal it.
        pid = -1;
        return status;
    }
    // A file that cannot be opened reads as an empty vector.
    std::vector<uint8_t> received(const char* name) const {
        std::ifstream in(folder / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

// Drives one transfer on the device. The poll limit only keeps a broken transfer from hanging
// the suite; it measures nothing.
void send_over_terminal(int master, const std::vector<uint8_t>& file) {
    Io io;
    io.file = file;
    io.wire = [master](const uint8_t* data, size_t size) {
        // A terminal may take fewer bytes than offered, so the rest is written in further rounds.
        while(size) {
            ssize_t n = write(master, data, size);
            ASSERT_GT(n, 0);
            data += n;
            size -= size_t(n);
        }
    };
    kermit_t* kermit = kermit_alloc(&Io::callbacks, &io);
    ASSERT_TRUE(kermit_start(kermit, 2));
    uint8_t buffer[4096];
    // The answers drive the transfer: the start sends the first packet, and feeding what the
    // receiver replies makes the sender go on until it is no longer active.
    while(kermit_is_active(kermit)) {
        pollfd p{master, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1) << "the receiver went quiet";
        ssize_t n = read(master, buffer, sizeof(buffer));
        // Also keeps an empty chunk from the sender, which crashes on a length of zero.
        ASSERT_GT(n, 0);
        ASSERT_TRUE(kermit_feed_serial_data(kermit, buffer, size_t(n)));
    }
    kermit_free(kermit);
}

struct Tool {
    const char* name;
    std::vector<const char*> argv;
    // The extended length the sender should log after negotiation; it has to match the tool's
    // options, as with 8000 in the second row.
    uint32_t max_ext;
};

const Tool tools[] = {
    {"gkermit", {"gkermit", "-r", "-i", "-P", "-q"}, 4000},
    {"gkermit long", {"gkermit", "-r", "-i", "-P", "-q", "-e", "8000"}, 8000},
    {"ckermit", {"kermit", "-Y", "-B", "-i", "-P", "-r"}, 3999},
};

struct Sample {
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<Sample> samples() {
    std::vector<uint8_t> every_value;
    // 7 has no common factor with 256, so each run of 256 steps meets every byte value once; 4096
    // steps make 16 runs.
    for(int i = 0; i < 4096; i++) every_value.push_back(uint8_t(i * 7));
    // The sizes cover a long file ending in a partial packet, zeros that each take two bytes on
    // the wire, and files of one byte and none.
    return {
        {"random", pattern(200 * 1024 + 13, 42)},
        {"all quoted", std::vector<uint8_t>(20000, 0x00)},
        {"every value", every_value},
        {"one byte", {'#'}},
        {"empty", {}},
    };
}

TEST(KermitInterop, FilesArriveByteExactWithLongPackets) {
    for(const char* binary : {"gkermit", "kermit"}) {
        std::string probe = std::string("command -v ") + binary + " >/dev/null";
        ASSERT_EQ(system(probe.c_str()), 0) << binary << " is missing: run scripts/setup.sh";
    }
    for(const Tool& tool : tools) {
        for(const Sample& sample : samples()) {
            Receiver receiver(tool.argv);
            int master = receiver.master;
            const std::vector<uint8_t>& bytes = sample.bytes;
            auto r = on_device([master, &bytes] { send_over_terminal(master, bytes); });
            EXPECT_EQ(r.stop, sim::Stop::Idle) << tool.name << "/" << sample.name << ": " << r.crash_message;
            std::string limits = "Established max len: 94, max ext len: " + std::to_string(tool.max_ext) + "\r\n";
            EXPECT_TRUE(contains(r.log, limits)) << tool.name << "/" << sample.name << "\n" << r.log;
            EXPECT_TRUE(contains(r.log, "File transfer done")) << tool.name << "/" << sample.name << "\n" << r.log;
            // Waits for the receiver to exit by itself before its file is read, since only then is
            // the file surely written out.
            int status = receiver.wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tool.name << "/" << sample.name;
            EXPECT_EQ(receiver.received("FIRMWA.RPS"), bytes) << tool.name << "/" << sample.name;
        }
    }
}

}  // namespace
