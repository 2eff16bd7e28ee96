// Helpers of the FAT module tests: scratch folders, shell commands, trees of test files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fat/fat.h"

namespace fat_test {

// A scratch folder removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command; answers its exit status and (if out is given) its output and errors.
int sh(const std::string& cmd, std::string* out = nullptr);

// Shell-quotes a word.
std::string q(const std::string& s);

// One entry of a test tree: a folder, or a file whose content is derived from its path.
struct Entry {
  std::string path; // relative, '/' separated
  uint64_t size;
  bool dir;
};

std::vector<uint8_t> content(const std::string& path, uint64_t size);

// The standard tree: long names, deep folders, empty file, exactly one cluster, many files.
std::vector<Entry> standard_tree(uint32_t cluster_bytes);

// Writes a tree on the host under root.
void write_host_tree(const std::string& root, const std::vector<Entry>& tree);
// Writes a tree through the module under prefix ("0:/x"); answers the first failure.
FRESULT write_card_tree(const std::string& prefix, const std::vector<Entry>& tree);
// Checks a tree through the module: every file reads back byte for byte. Returns "" or a finding.
std::string verify_card_tree(const std::string& prefix, const std::vector<Entry>& tree);
// Checks a host tree (as copied back by mtools) against the expected tree.
std::string verify_host_tree(const std::string& root, const std::vector<Entry>& tree);

// Creates a sparse file of the given size.
void make_sparse(const std::string& path, uint64_t size);

} // namespace fat_test
