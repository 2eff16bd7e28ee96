#pragma once

// The SDMMC1 host model and the socket a card model plugs into. The model drives the card
// through its command line and its data lines: one command and its response at a time, data in
// blocks, each timed at the bus clock and width the firmware programmed. An empty socket answers
// nothing, as a missing card does.

#include <cstdint>

#include "platform/sim/core.h"

namespace stm32u5 {

// What the host drives on the data lines.
struct SdBus {
    unsigned width = 1;  // data lines: 1, 4 or 8
    bool ddr = false;    // data on both clock edges
    uint32_t clock_hz = 0;
};

struct SdResponse {
    bool answered = false;   // false: nothing on the command line (the host times out)
    bool long_format = false;  // 136-bit (CID, CSD) instead of 48-bit
    bool has_crc = true;     // false for the OCR response, whose CRC field is all ones
    uint8_t index = 0;       // command index echoed in a 48-bit response
    uint32_t words[4] = {};  // words[0] is the most significant; short responses use words[0]
    sim::Time busy = 0;      // R1b: the card holds D0 low this long after the response
};

enum class SdData {
    Ok,
    CrcError,  // the block arrived garbled (or the card rejected the host's block)
    Silent,    // no start bit (reads) or no CRC token (writes): the host's data timer runs out
};

struct SdBlockResult {
    SdData status = SdData::Silent;
    sim::Time delay = 0;  // reads: access time before the start bit; writes: busy after the block
};

class SdmmcCard {
public:
    virtual ~SdmmcCard() = default;
    // The board's power-on reset.
    virtual void power_on() = 0;
    virtual SdResponse command(uint8_t index, uint32_t argument) = 0;
    // Card to host: the next `size` bytes of what the last data command asked for.
    virtual SdBlockResult send_block(uint8_t* data, uint32_t size, const SdBus& bus) = 0;
    // Host to card: one block of the write in progress.
    virtual SdBlockResult receive_block(const uint8_t* data, uint32_t size, const SdBus& bus) = 0;
};

// Puts a card in the slot (nullptr empties it). The card outlives the runs that use it.
void sdmmc1_insert(SdmmcCard* card);

}  // namespace stm32u5
