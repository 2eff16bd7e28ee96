#pragma once

// When a cut need not be installed again. The twin is deterministic and everything but the card
// and the flash starts alike after every cut, so an installation's course depends only on the
// card blocks and flash pages it reads before it writes them. A cut whose card and flash hold
// what an earlier cut's installation read there, and differ from that cut's only where that
// installation wrote over them, installs the same way and ends with the same card, flash and
// module: it takes that cut's verdict.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/devices/sdcard/card_image.h"
#include "tools/runner/cut_journal.h"

namespace runner {

// What one installation depended on and what it wrote over; each list ascending.
struct RunInputs {
    std::vector<uint32_t> card_seen;      // blocks read before the installation wrote them
    std::vector<uint32_t> card_written;   // blocks it wrote
    std::vector<uint32_t> flash_seen;     // 4 KiB flash pages looked at before written over whole
    std::vector<uint32_t> flash_written;  // flash pages written over whole before any look

    bool save(const std::string& path) const;
    bool load(const std::string& path);
};

// Compares cuts of one uninterrupted run by its journal.
class CutReuse {
public:
    CutReuse(const CutJournal& journal, const std::string& card_path);
    ~CutReuse();
    CutReuse(const CutReuse&) = delete;
    CutReuse& operator=(const CutReuse&) = delete;

    // Whether installing after cut `to` goes as installing after cut `from` went, which
    // depended on and wrote over `inputs`.
    bool same_outcome(const RunInputs& inputs, uint64_t from, uint64_t to) const;

private:
    // The block after cut k: a journal entry's bytes, or nullptr for the image file's own.
    const uint8_t* block_after(uint32_t block, uint64_t k) const;
    bool same_block(uint32_t block, uint64_t a, uint64_t b) const;

    const CutJournal& journal_;
    int image_ = -1;
    std::unordered_map<uint32_t, std::vector<uint64_t>> card_writes_;  // entry indices by block
};

}  // namespace runner
