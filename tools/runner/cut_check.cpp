/*
 * Reads back what an installation left on a card and compares it with what was expected.
 * main_volume_find locates the volume in the partition table, and its block range can be given to
 * card_copy_write to produce the image of the volume alone that fsck_clean needs. card_tree_read
 * takes the whole card image instead, has the card tool copy the files out and loads them with
 * host_tree_read, after which tree_difference compares two such trees. run_program starts both the
 * card tool and fsck.
 */
#include "tools/runner/cut_check.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/common/sparse_copy.h"

namespace fs = std::filesystem;

namespace runner {

namespace {

constexpr uint32_t kBlock = sdcard::kCardBlockSize;
// The four 16-byte partition entries start at byte 446 of the first block and end at 510, where
// the 0x55 0xAA signature stands.
constexpr size_t kPartitionTable = 446;
constexpr size_t kPartitionEntry = 16;

// Puts the value together byte by byte, since the table's fields are not aligned: the first
// entry's start block lies at 446 + 8 = 454.
uint32_t le32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

}  // namespace

// In one read: a swept card's volume holds thousands of files, read again after every cut.
std::string read_whole(const std::string& path) {
    // Opened at the end so that tellg gives the size. It gives -1 when the open failed, which max
    // turns into an empty string.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(size_t(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // Trims the string to what was really read, should the file turn out shorter than its size
    // said.
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

bool main_volume_find(const std::string& card_image, MainVolume* volume, std::string* problem) {
    std::ifstream in(card_image, std::ios::binary);
    uint8_t mbr[kBlock];
    if(!in.read(reinterpret_cast<char*>(mbr), kBlock) || mbr[510] != 0x55 || mbr[511] != 0xAA) {
        *problem = card_image + " has no partition table";
        return false;
    }
    const uint8_t* second = mbr + kPartitionTable + kPartitionEntry;
    // An entry counts when it has both a partition type and a start and size worth reading, so
    // byte 4 (the type) and the block count at byte 12 must both be nonzero.
    bool has_second = second[4] != 0 && le32(second + 12) != 0;
    const uint8_t* entry = has_second ? second : mbr + kPartitionTable;
    volume->first_block = le32(entry + 8);
    volume->block_count = le32(entry + 12);
    volume->card_tool_name = has_second ? "ext" : "bkp";
    uint8_t boot[kBlock];
    // first_block has 64 bits, so the byte offset does not wrap for a partition that starts beyond
    // 4 GiB.
    in.seekg(std::streamoff(volume->first_block * kBlock));
    if(volume->block_count == 0 || !in.read(reinterpret_cast<char*>(boot), kBlock)) {
        *problem = card_image + ": the main partition lies outside the image";
        return false;
    }
    // An exFAT boot sector carries this name after its 3-byte jump instruction. Any other content
    // is taken for FAT, and fsck_clean picks its program by this flag.
    volume->exfat = memcmp(boot + 3, "EXFAT   ", 8) == 0;
    return true;
}

bool card_copy_write(const std::string& card_image, const std::unordered_map<uint32_t, sdcard::CardBlock>& written,
                     uint64_t first, uint64_t count, const std::string& out, std::string* problem) {
    int from = open(card_image.c_str(), O_RDONLY | O_CLOEXEC);
    int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Setting the length first gives the output its full size even where the image ends in a hole
    // and nothing gets written. The written blocks must follow this copy, or the image's old bytes
    // would cover them.
    bool ok = from >= 0 && to >= 0 && ftruncate(to, off_t(count * kBlock)) == 0 &&
              sparse_copy::range(from, to, off_t(first * kBlock), off_t((first + count) * kBlock));
    // A run of consecutive blocks goes out in one write: an installation writes thousands.
    std::vector<uint32_t> blocks;
    for(const auto& entry : written) {
        if(entry.first >= first && entry.first < first + count) blocks.push_back(entry.first);
    }
    // The map has no order, and finding runs needs ascending block numbers.
    std::sort(blocks.begin(), blocks.end());
    std::vector<uint8_t> run;
    for(size_t start = 0, end; ok && start < blocks.size(); start = end) {
        run.clear();
        // Extends the run while the numbers follow on: blocks 7, 8, 9 and 12 give one write of
        // three blocks and one of a single block. With first = 5 the run at 7 lands at block 2 of
        // the output.
        for(end = start; end < blocks.size() && blocks[end] == blocks[start] + (end - start); end++) {
            const sdcard::CardBlock& bytes = written.at(blocks[end]);
            run.insert(run.end(), bytes.begin(), bytes.end());
        }
        ok = sparse_copy::pwrite_all(to, run.data(), run.size(), off_t((blocks[start] - first) * kBlock));
    }
    // The message is made before the files are closed, because close may change errno.
    if(!ok) *problem = "cannot copy " + card_image + " into " + out + ": " + strerror(errno);
    if(from >= 0) close(from);
    // A write error can surface as late as close, so its result counts for the output file.
    if(to >= 0 && close(to) != 0) ok = false;
    return ok;
}

bool card_same(const std::string& card_image, const std::unordered_map<uint32_t, sdcard::CardBlock>& a,
               const std::unordered_map<uint32_t, sdcard::CardBlock>& b) {
    int image = open(card_image.c_str(), O_RDONLY | O_CLOEXEC);
    if(image < 0) return false;
    sdcard::CardBlock own;
    // Every block one side wrote, against the other side's, or the image's own where it wrote none.
    auto matched = [&](const std::unordered_map<uint32_t, sdcard::CardBlock>& one,
                       const std::unordered_map<uint32_t, sdcard::CardBlock>& other, bool both_compared) {
        for(const auto& [block, bytes] : one) {
            auto theirs = other.find(block);
            if(theirs != other.end()) {
                // Blocks written on both sides are compared in the first pass, and the second
                // skips them.
                if(!both_compared && theirs->second != bytes) return false;
                continue;
            }
            // A block written on one side alone still matches if it repeats the image's own bytes.
            // A failed or short read counts as a difference.
            if(pread(image, own.data(), kBlock, off_t(block) * kBlock) != ssize_t(kBlock) || own != bytes) return false;
        }
        return true;
    };
    // The second pass is needed for blocks that b alone wrote, which the first does not visit.
    bool same = matched(a, b, false) && matched(b, a, true);
    close(image);
    return same;
}

// Adds to the tree without clearing it, so the caller passes an empty one. After a failure it
// holds the entries read so far.
bool host_tree_read(const std::string& folder, FileTree* tree, std::string* problem) {
    std::error_code error;
    for(fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string relative = it->path().lexically_relative(folder).generic_string();
        // The trailing slash keeps a folder apart from a file of the same name: "log/" against
        // "log" is reported as one path missing and one extra.
        if(it->is_directory()) {
            (*tree)[relative + "/"] = "";
        } else {
            (*tree)[relative] = read_whole(it->path().string());
        }
    }
    if(error) *problem = "cannot read " + folder + ": " + error.message();
    return !error;
}

bool card_tree_read(const std::string& card_tool, const std::string& card_image, const MainVolume& volume,
                    const std::string& scratch, FileTree* tree, std::string* problem) {
    std::string output;
    int status = run_program({card_tool, "get", card_image, volume.card_tool_name, "/", scratch}, &output);
    if(status != 0) {
        *problem = "the card tool cannot copy the volume's files: " + output;
        return false;
    }
    bool ok = host_tree_read(scratch, tree, problem);
    // Removes the scratch folder with all it holds, so nothing else may be kept there.
    fs::remove_all(scratch);
    return ok;
}

std::string tree_difference(const FileTree& got, const FileTree& expected) {
    std::string report;
    for(const auto& [path, bytes] : expected) {
        auto found = got.find(path);
        if(found == got.end()) {
            report += "missing " + path + "\n";
        } else if(found->second != bytes) {
            report += "differs " + path + "\n";
        }
    }
    for(const auto& entry : got) {
        if(!expected.count(entry.first)) report += "extra " + entry.first + "\n";
    }
    return report;
}

// With -n fsck reports problems and repairs nothing. Any status other than 0 counts as not clean,
// including a checker that could not be started.
bool fsck_clean(const std::string& volume_image, bool exfat, std::string* report) {
    return run_program({exfat ? "fsck.exfat" : "fsck.fat", "-n", volume_image}, report) == 0;
}

int run_program(const std::vector<std::string>& argv, std::string* output) {
    int fds[2];
    if(pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if(pid == 0) {
        // The duplicates made by dup2 stay open across exec, while the pipe's own descriptors
        // close there because of O_CLOEXEC.
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        std::vector<char*> args;
        for(const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // fsck lives in the administrator's folders, which a user's PATH may lack.
        std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (path + ":/usr/sbin:/sbin").c_str(), 1);
        execvp(args[0], args.data());
        fprintf(stderr, "cannot run %s: %s\n", args[0], strerror(errno));
        // _exit leaves the child without running the parent's exit handlers or flushing its copied
        // stream buffers a second time.
        _exit(127);
    }
    // The parent must give up its write end, or the read loop below would not see the end of the
    // output.
    close(fds[1]);
    output->clear();
    char chunk[4096];
    // The output is drained before waitpid. A child that fills the pipe would otherwise block
    // while the parent waits for it to exit.
    for(ssize_t n; (n = read(fds[0], chunk, sizeof(chunk))) > 0;) output->append(chunk, size_t(n));
    close(fds[0]);
    int status = 0;
    // After a failed fork the pipe has no writer left, so the loop above ended at once and -1 is
    // returned here.
    if(pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace runner
