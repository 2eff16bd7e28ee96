/*
 * Collects an installation's inputs by observing card reads and flash accesses between begin and
 * end, then sets the card reads against the journal's writes.
 */
#include "tools/runner/input_watch.h"

#include <algorithm>
#include <unordered_map>

#include "platform/stm32u5/flash_trap.h"

namespace runner {

// The journal and this object must stay in place until end, as the observer uses both.
void InputWatch::begin(sdcard::CardImage& card, const CutJournal& run) {
    run_ = &run;
    card.set_read_observer([this](uint32_t block) {
        // Notes how many writes preceded a block's first read.
        if(read_.insert(block).second) first_reads_.push_back({block, run_->entries.size()});
    });
    stm32u5::flash_trap_watch();
}

RunInputs InputWatch::end(sdcard::CardImage& card) {
    card.set_read_observer(nullptr);
    stm32u5::FlashWatchReport flash = stm32u5::flash_trap_watch_end();
    RunInputs inputs;
    inputs.flash_seen = std::move(flash.seen);
    inputs.flash_written = std::move(flash.written_over);
    std::unordered_map<uint32_t, size_t> first_write;
    for(size_t i = 0; i < run_->entries.size(); i++) {
        const JournalEntry& entry = run_->entries[i];
        // emplace keeps the earliest write of a block.
        if(entry.kind == WriteKind::CardBlock) first_write.emplace(entry.address, i);
    }
    for(const auto& [block, writes_before] : first_reads_) {
        auto written = first_write.find(block);
        // With 5 writes before the read, a first write at index 5 came after it, so the block is
        // an input; index 4 came before.
        if(written == first_write.end() || written->second >= writes_before) inputs.card_seen.push_back(block);
    }
    for(const auto& [block, at] : first_write) inputs.card_written.push_back(block);
    // CutReuse searches these lists by bisection.
    std::sort(inputs.card_seen.begin(), inputs.card_seen.end());
    std::sort(inputs.card_written.begin(), inputs.card_written.end());
    return inputs;
}

}  // namespace runner
