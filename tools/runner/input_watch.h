#pragma once

// What one installation in this process depends on: the card blocks it reads before writing them
// and the flash pages it looks at before writing them over.

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/devices/sdcard/card_image.h"
#include "tools/runner/cut_journal.h"
#include "tools/runner/cut_reuse.h"

namespace runner {

// `run` records the installation's writes.
class InputWatch {
public:
    void begin(sdcard::CardImage& card, const CutJournal& run);
    RunInputs end(sdcard::CardImage& card);

private:
    const CutJournal* run_ = nullptr;
    std::unordered_set<uint32_t> read_;
    std::vector<std::pair<uint32_t, size_t>> first_reads_;  // block, the run's writes before it
};

}  // namespace runner
