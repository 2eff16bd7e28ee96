#include "platform/devices/sdcard/card_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    if(blocks_ == 0) return;
    void* memory = mmap(nullptr, blocks_ * kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if(memory == MAP_FAILED) fail("cannot map", path);
    memory_ = static_cast<uint8_t*>(memory);
}

CardImage::~CardImage() {
    if(memory_) munmap(memory_, blocks_ * kBlockSize);
    if(fd_ >= 0) close(fd_);
}

void CardImage::read(uint32_t block, uint8_t* data) const {
    if(block >= blocks_) abort();
    memcpy(data, memory_ + uint64_t(block) * kBlockSize, kBlockSize);
}

void CardImage::write(uint32_t block, const uint8_t* data) {
    if(block >= blocks_) abort();
    memcpy(memory_ + uint64_t(block) * kBlockSize, data, kBlockSize);
}

}  // namespace sdcard
