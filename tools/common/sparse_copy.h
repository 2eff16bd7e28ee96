#pragma once

// Copies that keep a sparse file sparse: card images are hundreds of megabytes of which a few
// hold data, and a plain copy would write every zero of them out.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sparse_copy {

bool pwrite_all(int fd, const uint8_t* data, size_t size, off_t at);

// Copies the bytes [begin, end) of `from` to `to` at `at`, where `to` must already be long enough
// (holes read as zeros): only the data extents of `from` are read and written.
bool range(int from, int to, off_t begin, off_t end, off_t at = 0);

// `from` to `to` (replaced), the same length, holes left holes. On failure `problem` names the
// file and the reason, and `to` is removed.
bool file(const std::string& from, const std::string& to, std::string* problem);

// The bytes [begin, begin + length) of `from` as the file `to` (replaced): a partition of a card
// image on its own, for fsck.
bool extract(const std::string& from, off_t begin, off_t length, const std::string& to, std::string* problem);

// A folder and everything below it into `to` (created; files there are replaced), each file
// copied as by file().
bool tree(const std::string& from, const std::string& to, std::string* problem);

}  // namespace sparse_copy
