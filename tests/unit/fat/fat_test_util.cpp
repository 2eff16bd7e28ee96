/*
 * Builds trees of test files on the host or through the FAT module, and checks them again from
 * either side. Expected bytes are not kept anywhere: content() derives them from an entry's
 * relative path and size, so a tree written by one side can be checked from the other as long as
 * both get the same list. Entries are handled in list order, so a folder has to stand before
 * whatever lies in it. The checkers look for the listed entries only and do not notice extra ones.
 */
#include "tests/unit/fat/fat_test_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fat_test {

TempDir::TempDir() {
  // An empty TMPDIR counts as unset; otherwise the template would begin at the root folder.
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fat_test.XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy of the
  // template.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  path_ = mkdtemp(buf.data());
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Output is drained to its end even when out is null, so the command cannot block on a full pipe
// before pclose collects its status. Answers -1 if the pipe cannot be opened or the command did
// not exit normally.
int sh(const std::string& cmd, std::string* out) {
  std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int st = pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string q(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote added and the word reopened: it's becomes 'it'\''s'.
    if (c == '\'') r += "'\\''";
    else r += c;
  }
  return r + "'";
}

// An FNV-1a hash of the path seeds a xorshift generator that yields one byte a step. Byte i does
// not depend on size, so a shorter file is a prefix of a longer one with the same path.
std::vector<uint8_t> content(const std::string& path, uint64_t size) {
  uint32_t h = 2166136261u;
  for (char c : path) h = (h ^ (uint8_t)c) * 16777619u;
  std::vector<uint8_t> v(size);
  // Xorshift would stay at zero forever, so the seed is forced odd.
  uint32_t x = h | 1;
  for (uint64_t i = 0; i < size; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = (uint8_t)x;
  }
  return v;
}

std::vector<Entry> standard_tree(uint32_t cb) {
  // The name of L's is 251 letters plus ".txt", 255 characters in all, the longest a FAT long name
  // can be.
  std::vector<Entry> t = {
      {"a.txt", 6, false},
      {"empty.bin", 0, false},
      {"one_cluster.bin", cb, false},
      {"one cluster plus one.bin", cb + 1uLL, false},
      {"UPPER.TXT", 700, false},
      {"MixedCase.Txt", 33, false},
      {"A very long file name with spaces, commas and more than thirteen characters.data", 5000, false},
      {std::string(255 - 4, 'L') + ".txt", 77, false},
      {"multi.bin", 300000, false},
      {"d1", 0, true},
      {"d1/d2", 0, true},
      {"d1/d2/d3", 0, true},
      {"d1/d2/d3/deeper folder", 0, true},
      {"d1/d2/d3/deeper folder/d5", 0, true},
      {"d1/d2/d3/deeper folder/d5/d6", 0, true},
      {"d1/d2/d3/deeper folder/d5/d6/d7", 0, true},
      {"d1/d2/d3/deeper folder/d5/d6/d7/d8", 0, true},
      {"d1/d2/d3/deeper folder/d5/d6/d7/d8/leaf.txt", 1234, false},
      {"d1/empty dir", 0, true},
      {"many", 0, true},
  };
  for (int i = 0; i < 120; i++) {
    char name[64];
    snprintf(name, sizeof name, "many/file number %03d.txt", i);
    // Sizes run from 0 to 119 * 37 = 4403 bytes, so the first of these files is empty.
    t.push_back({name, (uint64_t)(i * 37), false});
  }
  return t;
}

void write_host_tree(const std::string& root, const std::vector<Entry>& tree) {
  std::filesystem::create_directories(root);
  for (const auto& e : tree) {
    std::string p = root + "/" + e.path;
    if (e.dir) {
      std::filesystem::create_directories(p);
    } else {
      auto data = content(e.path, e.size);
      std::ofstream f(p, std::ios::binary);
      f.write((const char*)data.data(), (std::streamsize)data.size());
    }
  }
}

FRESULT write_card_tree(const std::string& prefix, const std::vector<Entry>& tree) {
  // A volume's root cannot be created, so f_mkdir is called only if something other than slashes
  // follows the colon: "0:/x" is made, "0:" and "0:/" are not. Without a colon, npos + 1 wraps to
  // 0 and the whole prefix is searched.
  if (prefix.find_first_not_of('/', prefix.find(':') + 1) != std::string::npos) {
    FRESULT r = f_mkdir(prefix.c_str());
    if (r != FR_OK && r != FR_EXIST) return r;
  }
  for (const auto& e : tree) {
    std::string p = prefix + "/" + e.path;
    if (e.dir) {
      FRESULT r = f_mkdir(p.c_str());
      if (r != FR_OK && r != FR_EXIST) return r;
      continue;
    }
    FIL f;
    FRESULT r = f_open(&f, p.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
    if (r != FR_OK) return r;
    auto data = content(e.path, e.size);
    // Uneven pieces exercise partial sectors and the direct path.
    size_t pos = 0, step = 1000;
    // A file of 300000 bytes goes out as 1000, 70000, 1000, 70000 and so on, with a last piece of
    // 15000.
    while (pos < data.size()) {
      size_t n = std::min(step, data.size() - pos);
      UINT bw;
      r = f_write(&f, data.data() + pos, (UINT)n, &bw);
      if (r != FR_OK) return r;
      // FatFs reports a full volume as FR_OK with a short count, so that case is turned into an
      // error here.
      if (bw != n) return FR_DENIED;
      pos += n;
      step = step == 1000 ? 70000 : 1000;
    }
    // Closing flushes cached data and the directory entry, so its result counts as much as a
    // write's.
    r = f_close(&f);
    if (r != FR_OK) return r;
  }
  return FR_OK;
}

std::string verify_card_tree(const std::string& prefix, const std::vector<Entry>& tree) {
  for (const auto& e : tree) {
    std::string p = prefix + "/" + e.path;
    FILINFO fi;
    FRESULT r = f_stat(p.c_str(), &fi);
    if (r != FR_OK) return p + ": stat " + std::to_string(r);
    if (e.dir) {
      if (!(fi.fattrib & AM_DIR)) return p + ": not a folder";
      continue;
    }
    if (fi.fsize != e.size) return p + ": size " + std::to_string(fi.fsize);
    FIL f;
    r = f_open(&f, p.c_str(), FA_READ);
    if (r != FR_OK) return p + ": open " + std::to_string(r);
    // Ten spare bytes let a read that runs past the expected size show up as a longer result.
    std::vector<uint8_t> got(e.size + 10);
    UINT br = 0;
    r = f_read(&f, got.data(), (UINT)got.size(), &br);
    f_close(&f);
    if (r != FR_OK) return p + ": read " + std::to_string(r);
    got.resize(br);
    if (got != content(e.path, e.size)) return p + ": content differs";
  }
  return "";
}

std::string verify_host_tree(const std::string& root, const std::vector<Entry>& tree) {
  for (const auto& e : tree) {
    std::string p = root + "/" + e.path;
    if (e.dir) {
      if (!std::filesystem::is_directory(p)) return p + ": folder missing";
      continue;
    }
    std::ifstream f(p, std::ios::binary);
    if (!f) return p + ": missing";
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (got != content(e.path, e.size)) return p + ": content differs";
  }
  return "";
}

// Extending an empty file with ftruncate leaves a hole that reads as zeros. Earlier content is
// dropped, and a failure to resize is only printed.
void make_sparse(const std::string& path, uint64_t size) {
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd >= 0) {
    if (ftruncate(fd, (off_t)size) != 0) perror("ftruncate");
    close(fd);
  }
}

} // namespace fat_test
