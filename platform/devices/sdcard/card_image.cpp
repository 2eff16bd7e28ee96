#include "platform/devices/sdcard/card_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace sdcard {

namespace {

constexpr uint32_t kBlockSize = 512;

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
    blocks_ = uint64_t(info.st_size) / kBlockSize;
}

CardImage::~CardImage() {
    if(fd_ >= 0) close(fd_);
}

void CardImage::read(uint32_t block, uint8_t* data) const {
    if(pread(fd_, data, kBlockSize, off_t(block) * kBlockSize) != ssize_t(kBlockSize)) abort();
}

void CardImage::write(uint32_t block, const uint8_t* data) {
    if(pwrite(fd_, data, kBlockSize, off_t(block) * kBlockSize) != ssize_t(kBlockSize)) abort();
}

}  // namespace sdcard
