/*
 * Serves a card's blocks by copying to and from a shared mapping of the whole image file, which
 * the constructor makes and the destructor releases. Once writes are kept in memory they go to a
 * hash map that read looks in first, and the mapping stays as it was. A file that cannot be opened
 * or mapped, or a block past the end, aborts the process.
 */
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
    // Division drops a partial last block: a file of 1300 bytes gives 2 blocks.
    blocks_ = uint64_t(info.st_size) / kCardBlockSize;
    // mmap refuses a zero length; with no blocks, every read and write stops at its range check.
    if(blocks_ == 0) return;
    void* memory = mmap(nullptr, blocks_ * kCardBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if(memory == MAP_FAILED) fail("cannot map", path);
    memory_ = static_cast<uint8_t*>(memory);
}

CardImage::~CardImage() {
    if(memory_) munmap(memory_, blocks_ * kCardBlockSize);
    if(fd_ >= 0) close(fd_);
}

void CardImage::read(uint32_t block, uint8_t* data) const {
    if(block >= blocks_) abort();
    if(read_observer_) read_observer_(block);
    if(in_memory_) {
        auto written = written_.find(block);
        if(written != written_.end()) {
            memcpy(data, written->second.data(), kCardBlockSize);
            return;
        }
    }
    memcpy(data, memory_ + uint64_t(block) * kCardBlockSize, kCardBlockSize);
}

void CardImage::write(uint32_t block, const uint8_t* data) {
    if(block >= blocks_) abort();
    if(in_memory_) {
        memcpy(written_[block].data(), data, kCardBlockSize);
    } else {
        memcpy(memory_ + uint64_t(block) * kCardBlockSize, data, kCardBlockSize);
    }
    if(observer_) observer_(block, data);
}

}  // namespace sdcard
