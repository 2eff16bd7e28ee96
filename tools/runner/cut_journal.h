#pragma once

// Every write an installation makes, in order: card blocks and flash erases and programs, each
// with the stage the installer reported when it happened. Applying the first k entries to the
// card and flash the installation started from gives exactly what a power cut right after write
// k leaves behind.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/devices/sdcard/card_image.h"

namespace runner {

enum class WriteKind : uint8_t { CardBlock, FlashErase, FlashProgram };

struct JournalEntry {
    WriteKind kind;
    uint16_t stage;    // index into CutJournal::stages
    uint32_t address;  // card block number, or offset into the flash
    uint32_t size;     // bytes
    uint64_t data_at;  // offset of the bytes written in CutJournal::data
};

struct CutJournal {
    std::vector<std::string> stages;
    std::vector<JournalEntry> entries;
    std::vector<uint8_t> data;

    // Records the writes of the installation about to run in this process (card and flash).
    void record(sdcard::CardImage& card);

    bool save(const std::string& path) const;
    bool load(const std::string& path);
};

// The card and flash as they stand after the journal's first `applied` writes: the card's
// written blocks in memory over its image file, and the whole flash.
class CutState {
public:
    // Starts from the flash as the twin's flash memory holds it now.
    explicit CutState(const CutJournal& journal);
    // Applies writes up to and including write k (counted from 1).
    void advance_to(uint64_t k);
    const std::unordered_map<uint32_t, sdcard::CardBlock>& card_blocks() const { return card_blocks_; }
    // Puts this state's flash into the twin's flash memory.
    void load_flash() const;

private:
    const CutJournal& journal_;
    uint64_t applied_ = 0;
    std::unordered_map<uint32_t, sdcard::CardBlock> card_blocks_;
    std::vector<uint8_t> flash_;
};

const char* write_kind_name(WriteKind kind);

}  // namespace runner
