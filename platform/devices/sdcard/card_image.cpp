#include "platform/devices/sdcard/card_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sdcard {

namespace {

[[noreturn]] void fail(const char* what, const std::string& path) {
    fprintf(stderr, "card image %s: %s\n", path.c_str(), what);
    abort();
}

}  // namespace

CardImage::CardImage(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if(fd_ < 0) fail("cannot open", path);
    struct stat info {};
    if(fstat(fd_, &info) != 0) fail("cannot stat", path);
    blocks_ = uint64_t(info.st_size) / kCardBlockSize;
}

CardImage::~CardImage() {
    if(fd_ >= 0) close(fd_);
}

void CardImage::read(uint32_t block, uint8_t* data) const {
    auto written = written_.find(block);
    if(written != written_.end()) {
        memcpy(data, written->second.data(), kCardBlockSize);
        return;
    }
    if(pread(fd_, data, kCardBlockSize, off_t(block) * kCardBlockSize) != ssize_t(kCardBlockSize)) abort();
}

void CardImage::write(uint32_t block, const uint8_t* data) {
    if(in_memory_) {
        memcpy(written_[block].data(), data, kCardBlockSize);
    } else if(pwrite(fd_, data, kCardBlockSize, off_t(block) * kCardBlockSize) != ssize_t(kCardBlockSize)) {
        abort();
    }
    if(observer_) observer_(block, data);
}

}  // namespace sdcard
