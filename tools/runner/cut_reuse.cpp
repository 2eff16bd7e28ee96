/*
 * Decides from an uninterrupted run's journal whether the verdict of one cut also holds for
 * another. The constructor indexes the card writes by block; same_outcome then walks the entries
 * between the two cuts, comparing card blocks by content and flash by page number, and checks each
 * difference against what the earlier installation read or overwrote. RunInputs carries those
 * lists between processes as raw native integers behind a magic.
 */
#include "tools/runner/cut_reuse.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include "tools/runner/sweep.h"

namespace runner {

namespace {

constexpr uint32_t kFlashPage = 4096;  // the flash watch's page
constexpr char kMagic[8] = {'c', 'u', 't', 'r', 'e', 'a', 'd', '1'};

// The list must be ascending, as a binary search would miss values otherwise.
bool contains(const std::vector<uint32_t>& sorted, uint32_t value) {
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

// Save and load both go through this one order, which is the file's layout; the template serves
// const and mutable inputs alike.
template <typename Inputs> auto lists(Inputs& inputs) {
    return std::array{&inputs.card_seen, &inputs.card_written, &inputs.flash_seen, &inputs.flash_written};
}

}  // namespace

bool RunInputs::save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(kMagic, sizeof(kMagic));
    for(const std::vector<uint32_t>* list : lists(*this)) {
        uint64_t count = list->size();
        out.write(reinterpret_cast<const char*>(&count), sizeof(count));
        out.write(reinterpret_cast<const char*>(list->data()), std::streamsize(count * sizeof(uint32_t)));
    }
    return bool(out);
}

bool RunInputs::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[sizeof(kMagic)];
    if(!in.read(magic, sizeof(magic)) || memcmp(magic, kMagic, sizeof(kMagic)) != 0) return false;
    for(std::vector<uint32_t>* list : lists(*this)) {
        uint64_t count = 0;
        // The count is bounded before the resize, so a damaged file cannot demand more than 256
        // MiB for a list. A failed load can leave earlier lists already filled.
        if(!in.read(reinterpret_cast<char*>(&count), sizeof(count)) || count > (1u << 26)) return false;
        list->resize(count);
        if(!in.read(reinterpret_cast<char*>(list->data()), std::streamsize(count * sizeof(uint32_t)))) return false;
    }
    return true;
}

CutReuse::CutReuse(const CutJournal& journal, const std::string& card_path) : journal_(journal) {
    image_ = open(card_path.c_str(), O_RDONLY | O_CLOEXEC);
    if(image_ < 0) {
        fprintf(stderr, "runner sweep: cannot open %s\n", card_path.c_str());
        exit(kSweepExitUsage);
    }
    // Walking in journal order leaves each block's indices ascending, which block_after's search
    // needs.
    for(uint64_t i = 0; i < journal.entries.size(); i++) {
        const JournalEntry& entry = journal.entries[i];
        if(entry.kind == WriteKind::CardBlock) card_writes_[entry.address].push_back(i);
    }
}

CutReuse::~CutReuse() {
    close(image_);
}

// With writes of a block at entries 2 and 7, cut 7 yields entry 2's bytes, cut 8 entry 7's, and
// cut 2 nullptr. The pointer reaches into the journal's data, which must not grow meanwhile.
const uint8_t* CutReuse::block_after(uint32_t block, uint64_t k) const {
    auto writes = card_writes_.find(block);
    if(writes == card_writes_.end()) return nullptr;
    // Cut k leaves entries 0 to k - 1 applied.
    auto after = std::lower_bound(writes->second.begin(), writes->second.end(), k);
    if(after == writes->second.begin()) return nullptr;
    return journal_.data.data() + journal_.entries[*(after - 1)].data_at;
}

bool CutReuse::same_block(uint32_t block, uint64_t a, uint64_t b) const {
    const uint8_t* first = block_after(block, a);
    const uint8_t* second = block_after(block, b);
    // Equal pointers mean the same entry, or the image's own block at both cuts, so at most one is
    // null below.
    if(first == second) return true;
    uint8_t image[sdcard::kCardBlockSize];
    if(!first || !second) {
        // A failed or short read counts as a difference, which costs a fresh installation rather
        // than a wrong verdict.
        if(pread(image_, image, sizeof(image), off_t(block) * sdcard::kCardBlockSize) != ssize_t(sizeof(image))) {
            return false;
        }
        if(first) {
            second = image;
        } else {
            first = image;
        }
    }
    return memcmp(first, second, sdcard::kCardBlockSize) == 0;
}

bool CutReuse::same_outcome(const RunInputs& inputs, uint64_t from, uint64_t to) const {
    // The two cuts differ at most where the writes between them went.
    const uint64_t low = std::min(from, to), high = std::max(from, to);
    std::unordered_set<uint32_t> blocks;
    for(uint64_t i = low; i < high; i++) {
        const JournalEntry& entry = journal_.entries[i];
        if(entry.kind == WriteKind::CardBlock) {
            // Each block is judged once, by its content at the two cuts, so writes in between that
            // restore it do not matter.
            if(!blocks.insert(entry.address).second || same_block(entry.address, from, to)) continue;
            // A differing block is harmless only if the installation wrote it without reading it
            // first; one it never touched would still differ at the end.
            if(contains(inputs.card_seen, entry.address) || !contains(inputs.card_written, entry.address)) {
                return false;
            }
            continue;
        }
        // Flash content is not compared: a page touched between the cuts counts as different. An
        // erase of 4096 bytes at 8192 covers page 2 alone, thanks to the minus one.
        for(uint32_t page = entry.address / kFlashPage; page <= (entry.address + entry.size - 1) / kFlashPage; page++) {
            if(contains(inputs.flash_seen, page) || !contains(inputs.flash_written, page)) return false;
        }
    }
    return true;
}

}  // namespace runner
