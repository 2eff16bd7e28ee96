#pragma once

// The card's memory: 512-byte blocks of an image file, read and written in place, or, once
// asked, with every write kept in memory over the unchanged file (a power-cut sweep forks such a
// card at each cut and never touches the file). The file is mapped, so a block costs a copy, not
// a system call; what is written in place is in the file at once, for any reader and after any
// end of the process.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace sdcard {

constexpr uint32_t kCardBlockSize = 512;
using CardBlock = std::array<uint8_t, kCardBlockSize>;

class CardImage {
public:
    explicit CardImage(const std::string& path);
    ~CardImage();
    CardImage(const CardImage&) = delete;
    CardImage& operator=(const CardImage&) = delete;

    uint64_t block_count() const { return blocks_; }
    void read(uint32_t block, uint8_t* data) const;
    void write(uint32_t block, const uint8_t* data);

    // From now on writes stay in memory; reads see them over the file.
    void keep_writes_in_memory() { in_memory_ = true; }
    const std::unordered_map<uint32_t, CardBlock>& written_in_memory() const { return written_; }
    // Called after every block written, with its number and content.
    void set_write_observer(std::function<void(uint32_t block, const uint8_t* data)> observer) {
        observer_ = std::move(observer);
    }
    // Called before every block read, with its number.
    void set_read_observer(std::function<void(uint32_t block)> observer) { read_observer_ = std::move(observer); }

private:
    int fd_ = -1;
    uint64_t blocks_ = 0;
    bool in_memory_ = false;
    std::unordered_map<uint32_t, CardBlock> written_;
    std::function<void(uint32_t, const uint8_t*)> observer_;
    std::function<void(uint32_t)> read_observer_;
    uint8_t* memory_ = nullptr;
};

}  // namespace sdcard
