/*
 * Records the writes made to the card and the flash during an installation, and replays them up to
 * a chosen point. CutJournal keeps one list of entries for both devices, in the order the writes
 * happened, with their bytes in a shared data buffer and their stage names in a shared table. save
 * and load carry all three through a file. CutState starts from the simulated flash as it is at
 * construction, so it has to be built while that flash holds the contents from before the first
 * recorded write, and it then moves forward alone.
 */
#include "tools/runner/cut_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/sim/memory.h"
#include "platform/stm32u5/flash_model.h"
#include "platform/stm32u5/flash_trap.h"
#include "tools/runner/install.h"

namespace runner {

namespace {

constexpr uint32_t kTrapPage = 4096;  // flash_content is contiguous within one
constexpr char kMagic[8] = {'c', 'u', 't', 'j', 'o', 'u', 'r', '1'};

// Entries store a small index instead of the stage's text. A status not seen before is added at
// the end, so indexes given out earlier stay valid.
uint16_t stage_index(std::vector<std::string>& stages) {
    const std::string& status = install_last_status();
    const std::string stage = status.empty() ? "Starting" : status;
    for(size_t i = 0; i < stages.size(); i++) {
        if(stages[i] == stage) return uint16_t(i);
    }
    stages.push_back(stage);
    return uint16_t(stages.size() - 1);
}

// Writes the value's bytes as they lie in memory, so get must read the same type at the same place
// in the file.
template <typename T> void put(std::ofstream& out, const T& value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof(value));
}

template <typename T> bool get(std::ifstream& in, T& value) {
    return bool(in.read(reinterpret_cast<char*>(&value), sizeof(value)));
}

}  // namespace

// The enum's value is the index, so the names must stay in the order of its enumerators.
const char* write_kind_name(WriteKind kind) {
    static const char* const names[] = {"card block", "flash erase", "flash program"};
    return names[size_t(kind)];
}

void CutJournal::record(sdcard::CardImage& card) {
    // Both observers hold a pointer to this journal, so it must stay in place while writes can
    // still be reported.
    card.set_write_observer([this](uint32_t block, const uint8_t* bytes) {
        // data.size() is taken before the bytes are appended, which makes it the offset where they
        // start.
        entries.push_back({WriteKind::CardBlock, stage_index(stages), block, sdcard::kCardBlockSize, data.size()});
        data.insert(data.end(), bytes, bytes + sdcard::kCardBlockSize);
    });
    stm32u5::flash_set_write_observer([this](uint32_t offset, uint32_t size) {
        // Told apart by size alone: 128 bytes count as a program, 129 or more as an erase.
        WriteKind kind = size > 128 ? WriteKind::FlashErase : WriteKind::FlashProgram;
        entries.push_back({kind, stage_index(stages), offset, size, data.size()});
        for(uint32_t at = offset; at < offset + size;) {
            // Stops at the next trap page boundary. For offset 4000 and size 200 it copies 96
            // bytes, then 104.
            uint32_t chunk = std::min(offset + size - at, kTrapPage - at % kTrapPage);
            const uint8_t* bytes = stm32u5::flash_content(at);
            data.insert(data.end(), bytes, bytes + chunk);
            at += chunk;
        }
    });
}

bool CutJournal::save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(kMagic, sizeof(kMagic));
    put(out, uint64_t(stages.size()));
    for(const std::string& stage : stages) {
        put(out, uint64_t(stage.size()));
        out.write(stage.data(), std::streamsize(stage.size()));
    }
    put(out, uint64_t(entries.size()));
    // The entries go out as raw structs, so a change to JournalEntry's layout also changes the
    // file format.
    out.write(reinterpret_cast<const char*>(entries.data()), std::streamsize(entries.size() * sizeof(JournalEntry)));
    put(out, uint64_t(data.size()));
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(out);
}

// Reads the parts in the order save wrote them. After a false result the journal may be partly
// filled and must not be replayed.
bool CutJournal::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[sizeof(kMagic)];
    if(!in.read(magic, sizeof(magic)) || memcmp(magic, kMagic, sizeof(kMagic)) != 0) return false;
    uint64_t count = 0;
    if(!get(in, count)) return false;
    stages.resize(count);
    for(std::string& stage : stages) {
        uint64_t size = 0;
        if(!get(in, size)) return false;
        stage.resize(size);
        if(!in.read(stage.data(), std::streamsize(size))) return false;
    }
    if(!get(in, count)) return false;
    entries.resize(count);
    if(!in.read(reinterpret_cast<char*>(entries.data()), std::streamsize(count * sizeof(JournalEntry)))) return false;
    if(!get(in, count)) return false;
    data.resize(count);
    return bool(in.read(reinterpret_cast<char*>(data.data()), std::streamsize(count)));
}

CutState::CutState(const CutJournal& journal)
    : journal_(journal), flash_(sim::flash(), sim::flash() + sim::kFlashSize) {}

void CutState::load_flash() const {
    stm32u5::flash_load(0, flash_.data(), flash_.size());
}

// k is the number of writes applied, so 0 is the starting state and the entry count is the
// finished installation. Going back is impossible because overwritten bytes are not kept.
void CutState::advance_to(uint64_t k) {
    if(k < applied_ || k > journal_.entries.size()) {
        fprintf(stderr, "runner sweep: write %llu is behind the state or past the journal\n", (unsigned long long)k);
        abort();
    }
    // applied_ is also the index of the next entry: moving from 3 to 5 applies entries 3 and 4.
    for(; applied_ < k; applied_++) {
        const JournalEntry& entry = journal_.entries[applied_];
        const uint8_t* bytes = journal_.data.data() + entry.data_at;
        if(entry.kind == WriteKind::CardBlock) {
            // The first write to a block creates it in the map and later ones replace it, so the
            // map holds the newest bytes. The flash changes in this object's copy until load_flash
            // is called.
            memcpy(card_blocks_[entry.address].data(), bytes, sdcard::kCardBlockSize);
        } else {
            memcpy(flash_.data() + entry.address, bytes, entry.size);
        }
    }
}

}  // namespace runner
