#pragma once

// Card images for the storage tests, made by the real tools (mkfs.fat, mkfs.exfat) and judged by
// them (mtools, fsck.fat, fsck.exfat): an MBR with up to two partitions, each with a file system
// or none.

#include <cstdint>
#include <string>
#include <vector>

namespace storage_card {

enum class Fs { None, Fat12, Fat16, Fat32, Exfat };

struct Partition {
    uint32_t size_mib;
    Fs fs;
};

// A scratch folder removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Partition 1 starts at sector 2048, each next one right after the previous.
void make_card(const std::string& image, const std::vector<Partition>& partitions);
// A FAT32 file system over the whole card, without partition table.
void make_superfloppy(const std::string& image, uint32_t size_mib);

uint64_t partition_offset(const std::string& image, int index);  // bytes; index 1 or 2
uint64_t partition_size(const std::string& image, int index);

// Runs a shell command; its exit status, with stdout and stderr in *out.
int sh(const std::string& command, std::string* out = nullptr);
std::string quote(const std::string& text);

// mtools on the partition (FAT only): mcopy of a host file onto it, mtype of a file, mdir.
int mtools_put(const std::string& image, int index, const std::string& host_path, const std::string& card_path);
std::string mtools_type(const std::string& image, int index, const std::string& card_path, int* status = nullptr);
std::string mtools_dir(const std::string& image, int index, const std::string& card_path);
// fsck.fat -n or fsck.exfat -n on a copy of the partition; exit status, report in *out.
int fsck(const std::string& image, int index, Fs fs, std::string* out = nullptr);

std::vector<uint8_t> pattern(size_t size, uint32_t seed);
void write_host_file(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace storage_card
