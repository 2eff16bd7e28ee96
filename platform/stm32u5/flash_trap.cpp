// Store detection for the flash memory through page protection. An open page goes back to
// read-only after each collection, so the next store into it faults again and marks it dirty:
// a collection scans only the pages stored into since the last one, and a look at the flash
// interface with no store in between costs nothing. A page stays open until the flash closes it
// (lock, erase, load): a page programmed burst by burst costs two protection changes a burst,
// and each costs microseconds of the host's time.
//
// Rules of the part it enforces: every store into the flash array reaches the flash model, which
// takes it only as a programming operation allows; nothing changes the flash behind its back.
// Not modelled: anything beyond detecting the stores (the flash model owns the part's rules).
//
// Watching makes every page not yet looked at unreadable: the first load or store faults once,
// marks the page seen and gives it back its usual protection.

#include "platform/stm32u5/flash_trap.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/sim/core.h"
#include "platform/sim/memory.h"

namespace stm32u5 {

namespace {

constexpr uintptr_t kPage = 4096;
constexpr size_t kWordsPerPage = kPage / 4;
constexpr size_t kPages = sim::kFlashSize / kPage;

// `saved` and `markers` are only ever touched for pages that open, so they stay unfilled: most of a
// run's pages are never stored into, and filling 8 MiB would cost every run thousands of page
// faults. A page's markers are worked out each time it opens, which is rare.
struct Trap {
    bool armed = false;
    FlashStoreHandler handler = nullptr;
    std::unique_ptr<uint8_t[]> saved;     // the content of open pages
    std::unique_ptr<uint32_t[]> markers;  // every word's marker, for a quick comparison
    std::vector<bool> open;
    std::vector<uint32_t> open_pages;
    // Stored into since the last collection; the fault handler adds to these without allocating.
    std::vector<bool> dirty;
    std::unique_ptr<uint32_t[]> dirty_pages;
    size_t dirty_count = 0;
    bool collecting = false;
    std::vector<bool> apart;  // even pages made a mapping of their own (keep_apart)
    bool watching = false;
    std::vector<uint8_t> look;  // a Look for each page, while watching
};
Trap trap;

enum Look : uint8_t { Unseen, Seen, WrittenOver };

// A marker no program is likely to store at exactly this address.
uint32_t marker(uint32_t address) {
    uint32_t x = address * 0x9E3779B1u;
    return x ^ (x >> 15) ^ 0x5BD1E995u;
}

uint8_t* flash_at(uint32_t offset) {
    return sim::flash() + offset;
}

void protect_range(void* start, size_t size, bool read_only) {
    if(mprotect(start, size, read_only ? PROT_READ : PROT_READ | PROT_WRITE) != 0) abort();
}

// Even pages around one whose protection changes get a flag that means nothing to the run (they
// are left out of a core dump): the page then differs from both neighbours, the kernel keeps it a mapping
// of its own, and its protection changes neither split nor merge the flash's mapping.
void keep_apart(uint32_t page) {
    uint32_t first = page % 2 ? page - 1 : page, last = page % 2 ? page + 1 : page;
    for(uint32_t even = first; even <= last && even < kPages; even += 2) {
        if(trap.apart[even]) continue;
        madvise(flash_at(even * uint32_t(kPage)), kPage, MADV_DONTDUMP);
        trap.apart[even] = true;
    }
}

bool unseen(uint32_t page) {
    return trap.watching && trap.look[page] == Unseen;
}

// The protection a page has when nothing watches it: a closed page of an armed trap is read-only.
int usual_protection(uint32_t page) {
    return trap.armed && !trap.dirty[page] ? PROT_READ : PROT_READ | PROT_WRITE;
}

void set_look(uint32_t page, Look look) {
    trap.look[page] = look;
    keep_apart(page);
    if(mprotect(flash_at(page * uint32_t(kPage)), kPage, usual_protection(page)) != 0) abort();
}

// Unseen pages are never open: they all share one protection, set run by run.
void protect_unseen(int protection) {
    for(uint32_t first = 0; first < kPages;) {
        uint32_t end = first;
        while(end < kPages && trap.look[end] == Unseen) end++;
        if(end > first && mprotect(flash_at(first * uint32_t(kPage)), (end - first) * kPage, protection) != 0) abort();
        first = end + 1;
    }
}

// After the whole flash changed protection: pages still unseen stay unreadable.
void hide_unseen() {
    if(trap.watching) protect_unseen(PROT_NONE);
}

void mark(uint32_t page) {
    memcpy(flash_at(page * uint32_t(kPage)), &trap.markers[page * kWordsPerPage], kPage);
}

void open_page(uint32_t page) {
    uint32_t* markers = &trap.markers[page * kWordsPerPage];
    uint32_t address = sim::kFlashBase + page * uint32_t(kPage);
    for(size_t i = 0; i < kWordsPerPage; i++) markers[i] = marker(address + uint32_t(4 * i));
    uint8_t* memory = flash_at(page * uint32_t(kPage));
    keep_apart(page);
    protect_range(memory, kPage, false);
    memcpy(&trap.saved[page * kPage], memory, kPage);
    mark(page);
    trap.open[page] = true;
    trap.open_pages.push_back(page);
}

void on_fault(int signal, siginfo_t* info, void*) {
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    uint32_t offset = uint32_t(address - sim::kFlashBase);
    if(address - uintptr_t(sim::kFlashBase) < sim::kFlashSize && unseen(offset / kPage)) {
        // The access runs again; a store then faults as on any read-only page.
        set_look(offset / uint32_t(kPage), Seen);
        return;
    }
    if(!trap.armed || address - uintptr_t(sim::kFlashBase) >= sim::kFlashSize) {
        struct sigaction plain = {};
        plain.sa_handler = SIG_DFL;
        sigaction(signal, &plain, nullptr);
        return;
    }
    uint32_t page = uint32_t((address - sim::kFlashBase) / kPage);
    if(trap.open[page]) {
        protect_range(flash_at(page * uint32_t(kPage)), kPage, false);
    } else {
        open_page(page);
    }
    if(!trap.dirty[page]) {
        trap.dirty[page] = true;
        trap.dirty_pages[trap.dirty_count++] = page;
    }
    // The flash interface sees the store at its next read.
    sim::note_change();
}

void install_handler() {
    static bool installed = false;
    if(installed) return;
    installed = true;
    struct sigaction action = {};
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = on_fault;
    sigaction(SIGSEGV, &action, nullptr);
}

struct Store {
    uint32_t address;
    uint32_t value;
};

void allocate() {
    if(trap.saved) return;
    trap.saved.reset(new uint8_t[sim::kFlashSize]);
    trap.markers.reset(new uint32_t[sim::kFlashSize / 4]);
    trap.open.assign(kPages, false);
    trap.open_pages.reserve(kPages);
    trap.dirty.assign(kPages, false);
    trap.dirty_pages.reset(new uint32_t[kPages]);
    trap.apart.assign(kPages, false);
    trap.look.assign(kPages, Unseen);
}

}  // namespace

void flash_trap_arm(FlashStoreHandler handler) {
    install_handler();
    allocate();
    trap.handler = handler;
    if(!trap.armed) protect_range(sim::flash(), sim::kFlashSize, true);
    trap.armed = true;
    hide_unseen();
}

void flash_trap_disarm() {
    flash_trap_close();
    if(trap.armed) protect_range(sim::flash(), sim::kFlashSize, false);
    trap.armed = false;
    hide_unseen();
}

namespace {

void close_page(uint32_t page) {
    uint8_t* memory = flash_at(page * uint32_t(kPage));
    protect_range(memory, kPage, false);
    memcpy(memory, &trap.saved[page * kPage], kPage);
    protect_range(memory, kPage, true);
    trap.open[page] = false;
}

}  // namespace

void flash_trap_collect() {
    if(trap.dirty_count == 0 || trap.collecting) return;
    trap.collecting = true;
    std::vector<Store> stores;
    for(size_t n = 0; n < trap.dirty_count; n++) {
        uint32_t page = trap.dirty_pages[n];
        trap.dirty[page] = false;
        uint32_t* words = reinterpret_cast<uint32_t*>(flash_at(page * uint32_t(kPage)));
        const uint32_t* expected = &trap.markers[page * kWordsPerPage];
        uint32_t address = sim::kFlashBase + page * uint32_t(kPage);
        if(memcmp(words, expected, kPage) != 0) {
            for(size_t i = 0; i < kWordsPerPage; i++) {
                if(words[i] == expected[i]) continue;
                stores.push_back({address + uint32_t(4 * i), words[i]});
                words[i] = expected[i];
            }
        }
        protect_range(words, kPage, true);
    }
    trap.dirty_count = 0;
    for(const Store& store : stores) trap.handler(store.address, store.value);
    trap.collecting = false;
}

void flash_trap_close() {
    flash_trap_collect();
    for(uint32_t page : trap.open_pages) close_page(page);
    trap.open_pages.clear();
}

const uint8_t* flash_content(uint32_t offset) {
    uint32_t page = offset / uint32_t(kPage);
    if(trap.armed && trap.open[page]) return &trap.saved[offset];
    return flash_at(offset);
}

namespace {

// Changes [offset, offset + size) where its content lives: aside for open pages, in the
// read-only memory for the others.
template<typename Change>
void change_content(uint32_t offset, size_t size, Change change) {
    flash_trap_collect();
    while(size > 0) {
        uint32_t page = offset / uint32_t(kPage);
        size_t in_page = kPage - offset % kPage;
        size_t part = size < in_page ? size : in_page;
        if(unseen(page)) set_look(page, part == kPage ? WrittenOver : Seen);
        if(trap.armed && trap.open[page]) {
            change(&trap.saved[offset], part);
        } else {
            uint8_t* memory = flash_at(page * uint32_t(kPage));
            if(trap.armed) keep_apart(page);
            if(trap.armed) protect_range(memory, kPage, false);
            change(flash_at(offset), part);
            if(trap.armed) protect_range(memory, kPage, true);
        }
        offset += uint32_t(part);
        size -= part;
    }
}

}  // namespace

void flash_memory_write(uint32_t offset, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    change_content(offset, size, [&](uint8_t* at, size_t part) {
        memcpy(at, bytes, part);
        bytes += part;
    });
}

void flash_memory_fill(uint32_t offset, uint8_t value, size_t size) {
    change_content(offset, size, [&](uint8_t* at, size_t part) { memset(at, value, part); });
}

void flash_trap_watch() {
    install_handler();
    allocate();
    if(trap.watching) abort();
    flash_trap_close();
    trap.look.assign(kPages, Unseen);
    trap.watching = true;
    hide_unseen();
}

FlashWatchReport flash_trap_watch_end() {
    if(!trap.watching) abort();
    FlashWatchReport report;
    for(uint32_t page = 0; page < kPages; page++) {
        if(trap.look[page] == Seen) report.seen.push_back(page);
        if(trap.look[page] == WrittenOver) report.written_over.push_back(page);
    }
    protect_unseen(trap.armed ? PROT_READ : PROT_READ | PROT_WRITE);
    trap.watching = false;
    return report;
}

}  // namespace stm32u5
