#pragma once

// The card's memory: 512-byte blocks of an image file, read and written in place. The file is
// mapped, so a block costs a copy, not a system call; what is written is in the file at once,
// for any reader and after any end of the process.

#include <cstdint>
#include <string>

namespace sdcard {

class CardImage {
public:
    explicit CardImage(const std::string& path);
    ~CardImage();
    CardImage(const CardImage&) = delete;
    CardImage& operator=(const CardImage&) = delete;

    uint64_t block_count() const { return blocks_; }
    void read(uint32_t block, uint8_t* data) const;
    void write(uint32_t block, const uint8_t* data);

private:
    int fd_ = -1;
    uint64_t blocks_ = 0;
    uint8_t* memory_ = nullptr;
};

}  // namespace sdcard
