// The controller's address map on the host: which model answers which register address, the
// pages mapped at the real addresses, and the firmware's register accessors that dispatch to the
// models. A poll that keeps reading the same value lets virtual time run on to the model's next
// change of state, so a busy-wait costs one read per change, not one per nanosecond.
//
// Rules of the part it enforces: an access where no block answers stops the run with the address
// (the part's bus fault); accesses of 1, 2 and 4 bytes reach the model with their width.
// Not modelled: the bus matrix's timing, the TrustZone aliases (only the non-secure addresses
// exist).

#include <pthread.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/chip/register.h"
#include "platform/sim/memory.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

constexpr uint32_t kPageSize = 4096;
// A poll with no model event ahead moves time by a step that doubles with every quiet read, from
// a few bus cycles up to a bound that keeps timeouts measured by such polls accurate enough.
constexpr sim::Time kQuietStepFirst = 20;
constexpr unsigned kQuietStepDoublings = 9;

struct Map {
    std::unordered_map<uint32_t, std::vector<Block*>> pages;
    std::set<uint32_t> mapped;
    std::vector<Block*> blocks;
};

Map& map() {
    static Map* instance = new Map();
    return *instance;
}

// The last value read from a register, valid while no register was written since.
struct SeenRead {
    uint32_t address;
    uint32_t value;
    uint64_t generation;
    unsigned repeats;  // reads of this value in a row
};

// Straight-line code reads a register twice (a test, then a read-modify-write); only a loop
// reads the same value a third time.
constexpr unsigned kPollRepeats = 2;

SeenRead seen[64];
uint64_t write_generation = 1;
unsigned quiet_streak = 0;

[[noreturn]] void fatal_address(const char* what, uint32_t address) {
    fprintf(stderr, "twin: %s of 0x%08x, where no peripheral answers\n", what, address);
    abort();
}

// The blocks of recently used register addresses, by word address: a poll loop touches a few
// registers of different blocks, and each keeps its entry.
struct CachedBlock {
    uint32_t address;
    Block* block;
};
constexpr unsigned kCachedBlocks = 1024;
CachedBlock cached_blocks[kCachedBlocks];

unsigned cache_index(uint32_t address) {
    return ((address >> 2) ^ (address >> 12) ^ (address >> 22)) % kCachedBlocks;
}

struct CycleCounter {
    uint32_t address = 0;
    bool counting = false;
    uint64_t origin = 0;
    uint32_t read_cycles = 0;
};
CycleCounter cycle_counter;

Block* lookup_slow(uint32_t address) {
    auto found = map().pages.find(address / kPageSize);
    if(found == map().pages.end()) return nullptr;
    for(Block* block : found->second) {
        if(block->contains(address)) return block;
    }
    return nullptr;
}

// Pages that hold a block, one bit each: most bus addresses (memory) need no further look.
uint64_t block_pages[(uint64_t(1) << 32) / kPageSize / 64];

bool page_has_block(uint32_t address) {
    uint32_t page = address / kPageSize;
    return block_pages[page / 64] & (uint64_t(1) << (page % 64));
}

Block* lookup(uint32_t address) {
    if(!page_has_block(address)) return nullptr;
    CachedBlock& cached = cached_blocks[cache_index(address)];
    if(cached.block && cached.address == address) return cached.block;
    Block* block = lookup_slow(address);
    if(block) cached = {address, block};
    return block;
}

// The block the firmware touched last: a poll reads one block over and over. Bus masters (the
// DMA) look up on their own, so they do not disturb it.
Block* last_block = nullptr;

inline Block* block_at(const volatile void* pointer, const char* what) {
    uint32_t address = uint32_t(uintptr_t(pointer));
    if(last_block && last_block->contains(address) && uintptr_t(pointer) <= 0xFFFFFFFFu) return last_block;
    Block* block = lookup(address);
    if(!block || uintptr_t(pointer) > 0xFFFFFFFFu) fatal_address(what, address);
    last_block = block;
    return block;
}

// The last read of a steady block through polled_read, kept while nothing changes: the same
// read again finds the same value, so it is answered without the model where the poll rule knows
// what follows without it. At the same moment, a repeat; after a read that skipped ahead, the next
// skip. Any other read through polled_read forgets it, as that read may take its place in `seen`.
struct UnchangedRead {
    uintptr_t address = 0;  // 0: none; its value is the one `seen` holds for it
    Block* block = nullptr;
    uint64_t changes = 0;  // sim::changes() when it was read
    sim::Time at = 0;      // when it was read
    sim::Time until = 0;   // where it skipped ahead: the block's next change; otherwise 0
};
UnchangedRead unchanged;

SeenRead& seen_at(uint32_t address) {
    return seen[(address >> 2) & 63];
}

// What a read leaves behind: `last` holds it and, for a steady block, `unchanged` keeps it, unless
// the block's next change is nowhere in sight.
inline uint32_t poll_record(Block* block, uint32_t address, SeenRead& last, uint32_t value, bool steady,
                            sim::Time until) {
    last.address = address;
    last.value = value;
    last.generation = write_generation;
    bool keep = steady && until != sim::kForever;
    unchanged = {keep ? address : 0, block, sim::changes(), sim::now(), until};
    return value;
}

// A poll's skip: time moves to the block's next change (or the poll's next grid point) and the
// register is read again there.
[[gnu::noinline]] uint32_t poll_skip(Block* block, uint32_t address, SeenRead& last, uint32_t value, bool steady) {
    sim::Time until = 0;
    sim::Time now = sim::now();
    sim::Time next = block->next_change();
    if(next != sim::kForever) {
        quiet_streak = 0;
    } else {
        next = now + quiet_read_step();
    }
    next = sim::poll_skip_limit(next);
    sim::consume(next > now ? next - now : 0);
    uint32_t before = value;
    value = block->read(address - block->base());
    if(value != before) {
        last.repeats = 0;
    } else {
        until = steady ? block->next_change() : 0;
    }
    return poll_record(block, address, last, value, steady, until);
}

// The poll rule once a read of `address` has found `value` and `last` counts its repeats: from the
// third, time skips ahead. The first two need no stack frame. `idempotent`: the read took nothing
// out.
inline uint32_t poll_on(Block* block, uint32_t address, SeenRead& last, uint32_t value, bool idempotent) {
    bool steady = idempotent && block->steady_reads();
    if(last.repeats >= kPollRepeats) return poll_skip(block, address, last, value, steady);
    quiet_streak = 0;
    return poll_record(block, address, last, value, steady, 0);
}

uint32_t polled_read(Block* block, uint32_t address) {
    uint32_t offset = address - block->base();
    uint32_t value = block->read(offset);
    // A read that changes the block's state (a FIFO pop) ends every poll, as a write does.
    bool idempotent = block->read_is_idempotent(offset);
    if(!idempotent) {
        write_generation++;
        sim::poll_break();
    }
    SeenRead& last = seen_at(address);
    bool repeated = last.address == address && last.value == value && last.generation == write_generation &&
                    idempotent;
    last.repeats = repeated ? last.repeats + 1 : 0;
    return poll_on(block, address, last, value, idempotent);
}

// A bus master's access to plain memory: the common widths as single moves, not a copy loop.
uint32_t memory_load(uint32_t address, unsigned bytes) {
    const uint8_t* at = reinterpret_cast<const uint8_t*>(uintptr_t(address));
    uint32_t value = 0;
    if(bytes == 1) {
        value = *at;
    } else if(bytes == 4) {
        memcpy(&value, at, 4);
    } else {
        memcpy(&value, at, bytes);
    }
    return value;
}

void memory_store(uint32_t address, uint32_t value, unsigned bytes) {
    uint8_t* at = reinterpret_cast<uint8_t*>(uintptr_t(address));
    if(bytes == 1) {
        *at = uint8_t(value);
    } else if(bytes == 4) {
        memcpy(at, &value, 4);
    } else {
        memcpy(at, &value, bytes);
    }
}

uint32_t merge(uint32_t word, uint32_t value, uint32_t address, unsigned bytes) {
    unsigned shift = (address & 3) * 8;
    uint32_t mask = (bytes == 4 ? 0xFFFFFFFFu : ((1u << (bytes * 8)) - 1)) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

// The cycle counter's read, kept apart from the general path so a wait that only reads the
// counter costs little: its common step needs no stack frame, and the rest is out of line. Its
// value never repeats, so polled_read's record of the address stays as it is: the counter stops
// only through a register write, which ends that record's poll.
inline bool is_cycle_counter(const volatile void* pointer) {
    return __builtin_expect(uint32_t(uintptr_t(pointer)) == cycle_counter.address, 0) && cycle_counter.counting;
}

inline uint32_t cycle_counter_value(uint64_t cycles) {
    quiet_streak = 0;
    sim::take_interrupts();
    return uint32_t(cycles - cycle_counter.origin);
}

inline bool read_cycle_counter_step(const volatile void* pointer, uint32_t& value) {
    if(!is_cycle_counter(pointer)) return false;
    sim::poll_note_read();
    uint64_t cycles;
    if(!sim::poll_cycle_counter_step(cycle_counter.read_cycles, cycles)) {
        sim::detail::clock.reads--;  // counted again by the full reading
        return false;
    }
    value = cycle_counter_value(cycles);
    return true;
}

// The full reading, once its common step did not apply.
inline bool read_cycle_counter(const volatile void* pointer, uint32_t& value) {
    if(!is_cycle_counter(pointer)) return false;
    sim::poll_note_read();
    value = cycle_counter_value(sim::poll_cycle_counter_in_full(cycle_counter.read_cycles));
    return true;
}

// The read `unchanged` keeps, again, while its value holds: at the moment it was read and, after
// a skip, until the block's next change. A repeat or a skip to the next grid point needs nothing
// more; any other skip goes on from the kept value.
inline bool read_unchanged(const volatile void* pointer, uint32_t& value) {
    UnchangedRead& read = unchanged;
    if(__builtin_expect(uintptr_t(pointer) != read.address, 1) || read.changes != sim::changes()) return false;
    if(sim::now() != read.at && sim::now() >= read.until) return false;
    uint32_t address = uint32_t(read.address);
    SeenRead& last = seen_at(address);
    if(last.repeats + 1 < kPollRepeats) {
        // Straight-line code reading a register twice, or a poll's second read.
        sim::poll_note_read();
    } else if(read.until == 0 || !sim::poll_skip_unchanged(read.until)) {
        sim::poll_note_read();
        last.repeats++;
        value = poll_on(read.block, address, last, last.value, true);
        sim::take_interrupts();
        return true;
    }
    // A repeat, or a poll racing the cycle counter reading its status once a microsecond.
    last.repeats++;
    quiet_streak = 0;
    read.at = sim::now();
    value = last.value;
    sim::take_interrupts();
    return true;
}

[[gnu::noinline]] uint32_t read_sized(const volatile void* pointer, unsigned bytes) {
    Block* block = block_at(pointer, "read");
    sim::poll_note_read();
    uint32_t address = uint32_t(uintptr_t(pointer));
    uint32_t value;
    if(bytes == 4) {
        value = polled_read(block, address);
    } else {
        unchanged.address = 0;
        value = block->read_narrow(address - block->base(), bytes);
    }
    sim::take_interrupts();
    return value;
}

[[gnu::noinline]] uint32_t read_word(const volatile void* pointer) {
    uint32_t value;
    if(read_cycle_counter(pointer, value) || read_unchanged(pointer, value)) return value;
    return read_sized(pointer, 4);
}

void write_sized(volatile void* pointer, uint32_t value, unsigned bytes) {
    Block* block = block_at(pointer, "write");
    uint32_t offset = uint32_t(uintptr_t(pointer)) - block->base();
    quiet_streak = 0;
    write_generation++;
    sim::poll_break();
    if(bytes == 4) {
        block->write(offset, value);
    } else {
        block->write_narrow(offset, value, bytes);
    }
    sim::take_interrupts();
}

void reset_after_fork() {
    power_on();
}

// Set up before main, before any test runs.
struct Installer {
    Installer() {
        install_models();
        pthread_atfork(nullptr, nullptr, reset_after_fork);
        power_on();
    }
};
Installer installer;

}  // namespace

uint32_t Block::read_narrow(uint32_t offset, unsigned bytes) {
    uint32_t word = read(offset & ~3u);
    return (word >> ((offset & 3) * 8)) & (bytes == 4 ? 0xFFFFFFFFu : (1u << (bytes * 8)) - 1);
}

void Block::write_narrow(uint32_t offset, uint32_t value, unsigned bytes) {
    write(offset & ~3u, merge(stored(offset & ~3u), value, offset, bytes));
}

void Block::reset() {
    memset(reinterpret_cast<void*>(uintptr_t(base_)), 0, size_);
}

sim::Time quiet_read_step() {
    if(quiet_streak < kQuietStepDoublings) quiet_streak++;
    return kQuietStepFirst << quiet_streak;
}

void map_pages(uint32_t address, uint32_t size, bool shared_across_runs) {
    uint32_t first = address / kPageSize;
    uint32_t last = (address + size - 1) / kPageSize;
    for(uint32_t page = first; page <= last; page++) {
        if(!map().mapped.insert(page).second) continue;
        void* wanted = reinterpret_cast<void*>(uintptr_t(page) * kPageSize);
        int flags = (shared_across_runs ? MAP_SHARED : MAP_PRIVATE) | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE;
        void* got = mmap(wanted, kPageSize, PROT_READ | PROT_WRITE, flags, -1, 0);
        if(got != wanted) {
            fprintf(stderr, "twin: cannot map the controller's page at 0x%08x\n", page * kPageSize);
            abort();
        }
    }
}

void unregister_block(Block* block) {
    for(auto& page : map().pages) std::erase(page.second, block);
    std::erase(map().blocks, block);
    memset(cached_blocks, 0, sizeof(cached_blocks));
    last_block = nullptr;
}

void register_block(Block* block) {
    for(Block* other : std::vector<Block*>(map().blocks)) {
        if(!other->contains(block->base()) && !block->contains(other->base())) continue;
        if(other->stand_in()) {
            unregister_block(other);
        } else if(block->stand_in()) {
            return;
        } else {
            fprintf(stderr, "twin: %s overlaps %s\n", block->name(), other->name());
            abort();
        }
    }
    map_pages(block->base(), block->size());
    uint32_t first = block->base() / kPageSize;
    uint32_t last = (block->base() + block->size() - 1) / kPageSize;
    for(uint32_t page = first; page <= last; page++) {
        map().pages[page].push_back(block);
        block_pages[page / 64] |= uint64_t(1) << (page % 64);
    }
    map().blocks.push_back(block);
    memset(cached_blocks, 0, sizeof(cached_blocks));
    last_block = nullptr;
}

void register_cycle_counter(uint32_t address, uint32_t read_cycles) {
    cycle_counter.address = address;
    cycle_counter.read_cycles = read_cycles;
}

void cycle_counter_follow(bool counting, uint64_t origin) {
    cycle_counter.counting = counting;
    cycle_counter.origin = origin;
}

Block* find_block(uint32_t address) {
    return lookup(address);
}

void reset_blocks() {
    for(Block* block : map().blocks) block->reset();
    memset(seen, 0, sizeof(seen));
    unchanged = {};
    quiet_streak = 0;
}

bool bus_read(uint32_t address, unsigned bytes, uint32_t& value) {
    if(Block* block = lookup(address)) {
        uint32_t offset = address - block->base();
        value = bytes == 4 ? block->read(offset) : block->read_narrow(offset, bytes);
        return true;
    }
    if(address < 0x10000) return false;
    value = memory_load(address, bytes);
    return true;
}

bool bus_plain_memory(uint32_t address, uint32_t size, bool write) {
    if(size == 0 || address < 0x10000 || address + uint64_t(size) > (uint64_t(1) << 32)) return false;
    uint32_t last = address + size - 1;
    if(write && last >= sim::kFlashBase && address - sim::kFlashBase < sim::kFlashSize) return false;
    for(uint32_t page = address / kPageSize; page <= last / kPageSize; page++) {
        if(page_has_block(page * kPageSize)) return false;
    }
    return true;
}

bool bus_write(uint32_t address, unsigned bytes, uint32_t value) {
    if(Block* block = lookup(address)) {
        uint32_t offset = address - block->base();
        if(bytes == 4) {
            block->write(offset, value);
        } else {
            block->write_narrow(offset, value, bytes);
        }
        return true;
    }
    if(address < 0x10000) return false;
    if(address - sim::kFlashBase < sim::kFlashSize) return false;
    memory_store(address, value, bytes);
    return true;
}

void irq_request(uint32_t irq_number, bool asserted) {
    if(asserted) sim::set_pending(16 + irq_number);
}

}  // namespace stm32u5

extern "C" {

uint32_t chip_register_read32(const volatile void* address) {
    uint32_t value;
    if(stm32u5::read_cycle_counter_step(address, value)) return value;
    return stm32u5::read_word(address);
}

void chip_register_write32(volatile void* address, uint32_t value) {
    stm32u5::write_sized(address, value, 4);
}

uint16_t chip_register_read16(const volatile void* address) {
    return uint16_t(stm32u5::read_sized(address, 2));
}

void chip_register_write16(volatile void* address, uint16_t value) {
    stm32u5::write_sized(address, value, 2);
}

uint8_t chip_register_read8(const volatile void* address) {
    return uint8_t(stm32u5::read_sized(address, 1));
}

void chip_register_write8(volatile void* address, uint8_t value) {
    stm32u5::write_sized(address, value, 1);
}

}  // extern "C"
