#pragma once

// Host control of the general-purpose DMA controller, for tests.

#include <cstdint>

namespace stm32u5 {

// Bytes moved by each channel since power-on.
uint64_t dma_bytes_moved(unsigned channel);

}  // namespace stm32u5
