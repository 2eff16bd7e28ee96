/*
 * Copies files by asking the file system where their data lies and writing only those extents. The
 * copy is first set to its full length, which makes it one large hole, and range then fills in the
 * data. The functions build on one another: tree calls file for each entry that is not a folder,
 * file calls extract for the whole length, and extract calls range.
 */
#include "tools/common/sparse_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace sparse_copy {

namespace {

bool pread_all(int fd, uint8_t* data, size_t size, off_t at) {
    while(size > 0) {
        ssize_t n = pread(fd, data, size, at);
        // Zero is a failure too: the file ended before the bytes asked for.
        if(n <= 0) return false;
        data += n;
        size -= size_t(n);
        at += n;
    }
    return true;
}

}  // namespace

bool pwrite_all(int fd, const uint8_t* data, size_t size, off_t at) {
    while(size > 0) {
        ssize_t n = pwrite(fd, data, size, at);
        if(n <= 0) return false;
        data += n;
        size -= size_t(n);
        at += n;
    }
    return true;
}

// Alternates SEEK_DATA and SEEK_HOLE to step from extent to extent. Offsets in the copy are
// counted from begin: with begin at 1 MiB and at 0, data found at 2 MiB lands at 1 MiB.
bool range(int from, int to, off_t begin, off_t end, off_t at) {
    std::vector<uint8_t> buffer(1 << 20);
    for(off_t next = begin; next < end;) {
        off_t data = lseek(from, next, SEEK_DATA);
        if(data < 0) return errno == ENXIO;  // nothing but a hole up to the end of the file
        // The next data starts past the range, so what is left of it is a hole.
        if(data >= end) return true;
        off_t hole = lseek(from, data, SEEK_HOLE);
        if(hole < 0) return false;
        // An extent may run on past the range; only the part before end is copied.
        hole = std::min(hole, end);
        for(off_t chunk = data; chunk < hole; chunk += off_t(buffer.size())) {
            size_t size = size_t(std::min<off_t>(off_t(buffer.size()), hole - chunk));
            if(!pread_all(from, buffer.data(), size, chunk) || !pwrite_all(to, buffer.data(), size, at + chunk - begin)) {
                return false;
            }
        }
        next = hole;
    }
    return true;
}

bool extract(const std::string& from, off_t begin, off_t length, const std::string& to, std::string* problem) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if(in < 0 || fstat(in, &status) != 0) {
        *problem = "cannot read " + from + ": " + strerror(errno);
        if(in >= 0) close(in);
        return false;
    }
    if(begin < 0 || length < 0 || begin + length > status.st_size) {
        *problem = from + " ends before the bytes asked of it";
        close(in);
        return false;
    }
    // Opening the copy empties it: a copy onto its own source would lose the source.
    struct stat target {};
    // Device and inode are compared rather than names, so a link or another spelling of the path
    // is caught. A target that does not exist yet fails stat and passes.
    if(stat(to.c_str(), &target) == 0 && target.st_dev == status.st_dev && target.st_ino == status.st_ino) {
        *problem = "cannot copy " + from + " onto itself";
        close(in);
        return false;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, status.st_mode & 0777);
    // The length is set first because range writes nothing for holes: a 1 MiB file with data only
    // in its first 4 KiB would otherwise come out 4 KiB long.
    bool ok = out >= 0 && ftruncate(out, length) == 0 && range(in, out, begin, begin + length);
    // Kept now, since the calls to close below may overwrite errno.
    int error = errno;
    // A failed close can be the first sign of a lost write. It counts only if the copy was good
    // until then, so the earlier reason is kept.
    if(out >= 0 && close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    close(in);
    if(!ok) {
        *problem = "cannot copy " + from + " into " + to + ": " + strerror(error);
        unlink(to.c_str());
    }
    return ok;
}

bool file(const std::string& from, const std::string& to, std::string* problem) {
    struct stat status {};
    if(stat(from.c_str(), &status) != 0) {
        *problem = "cannot read " + from + ": " + strerror(errno);
        return false;
    }
    return extract(from, 0, status.st_size, to, problem);
}

bool tree(const std::string& from, const std::string& to, std::string* problem) {
    std::error_code error;
    fs::create_directories(to, error);
    for(fs::recursive_directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        // The path below from is repeated below to: "card/a/b" copied from "card" goes to "a/b"
        // there. The iterator gives a folder before its contents, so the parent is made before its
        // files.
        fs::path target = fs::path(to) / it->path().lexically_relative(from);
        if(it->is_directory()) {
            fs::create_directories(target, error);
        } else if(!file(it->path().string(), target.string(), problem)) {
            // file() has already filled in the problem.
            return false;
        }
    }
    if(error) *problem = "cannot copy " + from + " into " + to + ": " + error.message();
    return !error;
}

}  // namespace sparse_copy
