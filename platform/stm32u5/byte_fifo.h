#pragma once

// A first-in, first-out queue of at most `Capacity` bytes without allocation: the models' FIFOs
// move a byte at a time on every frame and burst.

#include <cstddef>
#include <cstdint>

namespace stm32u5 {

template <unsigned Capacity>
class ByteFifo {
public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    uint8_t front() const { return bytes_[head_]; }
    void push_back(uint8_t byte) { bytes_[(head_ + count_++) % Capacity] = byte; }
    void pop_front() {
        head_ = (head_ + 1) % Capacity;
        count_--;
    }
    void clear() { head_ = count_ = 0; }

private:
    uint8_t bytes_[Capacity] = {};
    unsigned head_ = 0;
    unsigned count_ = 0;
};

}  // namespace stm32u5
