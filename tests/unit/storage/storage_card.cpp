/*
 * Builds card images as sparse files, formats their partitions with the system's mkfs tools, and
 * reads or checks them with mtools and fsck. make_card formats each file system in a side file,
 * copies it to its place in the image and writes the partition table last. The later helpers find
 * a partition by reading that table back from sector 0, so they need an image from make_card.
 * Every external tool goes through sh, with paths wrapped by quote.
 */
#include "tests/unit/storage/storage_card.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tools/common/sparse_copy.h"

namespace storage_card {

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kFirstSector = 2048;
constexpr uint64_t kMiB = 1024 * 1024;

void check(bool ok, const std::string& what) {
    if(!ok) throw std::runtime_error(what);
}

std::string mkfs_command(Fs fs, const std::string& file) {
    switch(fs) {
    case Fs::Fat12:
        return "mkfs.fat -F 12 " + quote(file);
    case Fs::Fat16:
        // One sector per cluster keeps the cluster count high enough for the type on a small
        // volume: 48 MiB is 98304 sectors, above the 65525 clusters FAT32 needs, where larger
        // clusters would fall below it.
        return "mkfs.fat -F 16 -s 1 " + quote(file);
    case Fs::Fat32:
        return "mkfs.fat -F 32 -s 1 " + quote(file);
    case Fs::Exfat:
        return "mkfs.exfat " + quote(file);
    case Fs::None:
        break;
    }
    return "";
}

uint8_t partition_type(Fs fs) {
    switch(fs) {
    case Fs::Fat12:
        return 0x01;
    case Fs::Fat16:
        return 0x06;
    case Fs::Fat32:
        return 0x0C;
    default:
        // Exfat and None both land here, so a partition without a file system still gets a nonzero
        // type in the table.
        return 0x07;
    }
}

void put32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
    // The top byte is widened before the shift, since shifting a promoted int by 24 could run into
    // its sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

std::vector<uint8_t> read_sector0(const std::string& image) {
    // Starts zeroed, so an unreadable image gives offsets and sizes of 0 rather than an error.
    std::vector<uint8_t> sector(kSector);
    std::ifstream in(image, std::ios::binary);
    in.read((char*)sector.data(), kSector);
    return sector;
}

}  // namespace

TempDir::TempDir() {
    char tmpl[] = "/tmp/storage_test.XXXXXX";
    path_ = mkdtemp(tmpl);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

int sh(const std::string& command, std::string* out) {
    // mkfs and fsck often live in the sbin folders, which a normal user's PATH may lack. The
    // assignments and the redirection suit a single simple command, not a pipeline or list.
    std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if(!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
    int status = pclose(pipe);
    if(out) *out = text;
    // A command killed by a signal has no exit status and gives -1, as does a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quote(const std::string& text) {
    std::string result = "'";
    // Single quotes can't be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and reopens it: a'b becomes 'a'\''b'.
    for(char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

void make_card(const std::string& image, const std::vector<Partition>& partitions) {
    check(partitions.size() <= 4, "too many partitions");
    uint64_t total = kFirstSector;
    for(const Partition& p : partitions) total += p.size_mib * kMiB / kSector;
    std::filesystem::remove(image);
    check(sh("truncate -s " + std::to_string(total * kSector) + " " + quote(image)) == 0, "truncate");

    std::vector<uint8_t> mbr(kSector, 0);
    // Counted in sectors. With partitions of 8 and 48 MiB, the first starts at 2048 and the second
    // at 2048 + 16384 = 18432, byte 9437184.
    uint64_t start = kFirstSector;
    for(size_t i = 0; i < partitions.size(); i++) {
        const Partition& p = partitions[i];
        uint64_t sectors = p.size_mib * kMiB / kSector;
        uint8_t* entry = &mbr[446 + 16 * i];
        entry[4] = partition_type(p.fs);
        put32(entry + 8, (uint32_t)start);
        put32(entry + 12, (uint32_t)sectors);
        if(p.fs != Fs::None) {
            std::string part = image + ".part";
            std::filesystem::remove(part);
            check(sh("truncate -s " + std::to_string(sectors * kSector) + " " + quote(part)) == 0, "truncate");
            std::string out;
            check(sh(mkfs_command(p.fs, part), &out) == 0, "mkfs: " + out);
            int from = open(part.c_str(), O_RDONLY | O_CLOEXEC), to = open(image.c_str(), O_WRONLY | O_CLOEXEC);
            bool copied = from >= 0 && to >= 0 &&
                          sparse_copy::range(from, to, 0, off_t(sectors * kSector), off_t(start * kSector));
            if(from >= 0) close(from);
            if(to >= 0) close(to);
            // Checked only after both descriptors are closed, because check throws.
            check(copied, "copying the partition into " + image);
            std::filesystem::remove(part);
        }
        start += sectors;
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // Opening with in and out together keeps the existing contents; out alone would truncate the
    // image and lose the partitions.
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    out.write((const char*)mbr.data(), kSector);
}

void make_superfloppy(const std::string& image, uint32_t size_mib) {
    std::filesystem::remove(image);
    check(sh("truncate -s " + std::to_string(size_mib * kMiB) + " " + quote(image)) == 0, "truncate");
    check(sh("mkfs.fat -F 32 " + quote(image)) == 0, "mkfs");
}

uint64_t partition_offset(const std::string& image, int index) {
    // The index counts from 1, so partition 2 has its start field at byte 446 + 16 + 8 = 470.
    // kSector is 64 bits wide, which keeps the product from wrapping at 4 GiB.
    return get32(&read_sector0(image)[446 + 16 * (index - 1) + 8]) * kSector;
}

uint64_t partition_size(const std::string& image, int index) {
    return get32(&read_sector0(image)[446 + 16 * (index - 1) + 12]) * kSector;
}

static std::string mtools_image(const std::string& image, int index) {
    // mtools takes the byte offset of the file system after @@, as in card.img@@9437184.
    return quote(image + "@@" + std::to_string(partition_offset(image, index)));
}

int mtools_put(const std::string& image, int index, const std::string& host_path, const std::string& card_path) {
    // Without -o, mcopy would stop to ask before replacing an existing file.
    return sh("mcopy -o -i " + mtools_image(image, index) + " " + quote(host_path) + " " + quote("::" + card_path));
}

std::string mtools_type(const std::string& image, int index, const std::string& card_path, int* status) {
    std::string out;
    // sh merges stderr into the text, so on failure the result holds the tool's message; only the
    // status tells the two apart.
    int result = sh("mtype -i " + mtools_image(image, index) + " " + quote("::" + card_path), &out);
    if(status) *status = result;
    return out;
}

std::string mtools_dir(const std::string& image, int index, const std::string& card_path) {
    std::string out;
    sh("mdir -i " + mtools_image(image, index) + " " + quote("::" + card_path), &out);
    return out;
}

int fsck(const std::string& image, int index, Fs fs, std::string* out) {
    // The fsck tools expect the file system at byte 0, hence the extracted copy.
    std::string part = image + ".fsck";
    std::string problem;
    if(!sparse_copy::extract(image, off_t(partition_offset(image, index)), off_t(partition_size(image, index)), part,
                             &problem)) {
        if(out) *out = problem;
        return -1;
    }
    std::string tool = fs == Fs::Exfat ? "fsck.exfat -n " : "fsck.fat -n ";
    int status = sh(tool + quote(part), out);
    std::filesystem::remove(part);
    return status;
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    // A xorshift generator stuck at zero would yield only zeros, so the added 1 gives seed 0 a
    // usable start. Its first byte is then 0x21, and equal seeds repeat the same bytes.
    uint32_t x = seed * 2654435761u + 1;
    for(size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = (uint8_t)x;
    }
    return data;
}

void write_host_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write((const char*)data.data(), (std::streamsize)data.size());
}

}  // namespace storage_card
