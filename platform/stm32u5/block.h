#pragma once

// A register block of the simulated controller: an address range whose reads and writes a model
// answers. What a model leaves to the default is a plain register that keeps the last value
// written; that value lives in the block's own mapped page at the block's real address.

#include <cstdint>

#include "platform/sim/core.h"

namespace stm32u5 {

class Block {
public:
    Block(const char* name, uint32_t base, uint32_t size) : name_(name), base_(base), size_(size) {}
    virtual ~Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // Aligned 32-bit accesses at `offset` from the block's base.
    virtual uint32_t read(uint32_t offset) { return stored(offset); }
    virtual void write(uint32_t offset, uint32_t value) { store(offset, value); }
    // Byte and half-word accesses at `offset` (unaligned within the word). By default they act
    // on the whole register: a read takes the register's lanes, a write merges into the value
    // last written. Data registers whose behaviour depends on the access width override them.
    virtual uint32_t read_narrow(uint32_t offset, unsigned bytes);
    virtual void write_narrow(uint32_t offset, uint32_t value, unsigned bytes);
    // False where a read changes the state (a FIFO's data register): such a read is never
    // repeated as a poll.
    bool read_is_idempotent(uint32_t offset) const { return offset - popping_first_ >= popping_bytes_; }
    // Virtual time of the block's next change of state on its own; kForever when none is due.
    // A poll that reads the same value twice may jump straight there.
    virtual sim::Time next_change() { return sim::kForever; }
    // True where a read (other than a popping one) has no effect and what it returns changes only
    // at a sim::note_change() or at next_change(): a poll may then take its skips without the model.
    bool steady_reads() const { return steady_reads_; }
    // Power-on or peripheral reset: every register back to its reset value.
    virtual void reset();
    // A stand-in that keeps values only; a model registered for its range replaces it.
    virtual bool stand_in() const { return false; }

    const char* name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    bool contains(uint32_t address) const { return address - base_ < size_; }

    uint32_t stored(uint32_t offset) const { return words()[offset / 4]; }
    void store(uint32_t offset, uint32_t value) { words()[offset / 4] = value; }

protected:
    // The registers whose read takes data out (a FIFO's data register): `bytes` from `first`.
    void popping_registers(uint32_t first, uint32_t bytes) {
        popping_first_ = first;
        popping_bytes_ = bytes;
    }
    void reads_are_steady() { steady_reads_ = true; }

private:
    uint32_t* words() const { return reinterpret_cast<uint32_t*>(uintptr_t(base_)); }

    const char* name_;
    uint32_t base_;
    uint32_t size_;
    uint32_t popping_first_ = 0;
    uint32_t popping_bytes_ = 0;
    bool steady_reads_ = false;
};

// What the block answering `address` keeps there (its `stored` value), without looking the block
// up: every block keeps its registers in its own page at its real address.
inline uint32_t stored_at(uint32_t address) {
    return *reinterpret_cast<const uint32_t*>(uintptr_t(address));
}

// Registers a block (its pages are mapped at the real address if not already).
void register_block(Block* block);
// The block that answers `address`, or nullptr.
Block* find_block(uint32_t address);
// Maps the 4 KiB pages of [address, address + size) at their real addresses, readable and
// writable, without a model (memories such as the backup SRAM).
void map_pages(uint32_t address, uint32_t size, bool shared_across_runs = false);

// Bus accesses of `bytes` (1, 2 or 4) as a DMA master makes them: to a block's model, or to
// memory. Return false where nothing answers the address.
bool bus_read(uint32_t address, unsigned bytes, uint32_t& value);
bool bus_write(uint32_t address, unsigned bytes, uint32_t value);
// Whether [address, address + size) is memory that a DMA master may read (or write) as a whole,
// with no model's registers in it: then a block transfer is one copy instead of a word at a time.
bool bus_plain_memory(uint32_t address, uint32_t size, bool write);

// The core's cycle counter, read on its own path: busy-waits read it more than any register, so
// its whole-word reads never reach the model. The model says once where the counter is and what a
// read costs, and again after every change whether it counts and from which core cycle count
// (it reads the core's count less `origin`); while it stands still the general path answers.
void register_cycle_counter(uint32_t address, uint32_t read_cycles);
void cycle_counter_follow(bool counting, uint64_t origin);

// Raises or lowers an interrupt line's request (level-sensitive lines re-pend while asserted).
void irq_request(uint32_t irq_number, bool asserted);

}  // namespace stm32u5
