#pragma once

// Three daisy-chained PWM LED driver chips on one two-line link (SDI shifted on every DCLK, LE
// shared). A command is the number of DCLK cycles LE stays high; it acts when LE falls, on what
// the chain has shifted in. Each chip holds a 48-bit shift register (blue, green, red words as
// shifted), four configuration registers of three 16-bit values, and two frame memories of 24
// columns x 16 scan lines: data latches fill the back one column by column, 16 scan lines each;
// a complete frame (384 latches) is shown from the next grey-scale clock burst after the chips
// have seen a VSYNC (or at the next VSYNC).
//
// Refused and counted, as the chips would not accept them: an LE run of 16 cycles or more; a data
// latch before the chain holds 48 new bits per chip; a data latch while the outputs are off (no
// EnOp since power-up or after DisOp); a configuration write not directly preceded by Preactive
// or without 48 new bits per chip; a DCLK above 25 MHz. Counted as well: frames overwritten
// before they were shown (dropped) and VSYNCs in the middle of a frame (torn).

#include <array>
#include <cstdint>

namespace led_matrix {

constexpr unsigned kChips = 3;
constexpr unsigned kColumnsPerChip = 24;
constexpr unsigned kScanLines = 16;
constexpr unsigned kLatchesPerFrame = kColumnsPerChip * kScanLines;
constexpr uint32_t kMaxClockHz = 25000000;

enum Channel : unsigned { kRed = 0, kGreen = 1, kBlue = 2 };

struct ChainCounters {
    uint64_t refused_commands = 0;   // LE runs of no command
    uint64_t refused_latches = 0;    // data latches the chips would not take
    uint64_t refused_config = 0;     // configuration writes the chips would not take
    uint64_t too_fast = 0;           // bytes clocked above the chips' rating
    uint64_t frames_received = 0;
    uint64_t frames_shown = 0;
    uint64_t frames_dropped = 0;
    uint64_t torn_syncs = 0;
    uint64_t vsyncs = 0;
};

class LedDriverChain {
public:
    LedDriverChain() = default;

    // Everything back to the power-up state.
    void power_cycle();
    void bytes(const uint8_t* data, unsigned count, uint32_t clock_hz);
    void idle();
    void gclk_burst(unsigned pulses);

    bool outputs_on() const { return enabled_; }
    bool synced() const { return synced_; }
    // Grey scale shown for chip position `chip` (0 the farthest down the chain), its column and
    // scan line.
    uint16_t shown(unsigned chip, unsigned column, unsigned line, Channel channel) const {
        return front_[chip][column][line][channel];
    }
    // Configuration register `index` (1 to 4) of chip position `chip`: value 0 is the first.
    uint16_t config(unsigned chip, unsigned index, unsigned value) const { return config_[chip][index][value]; }
    uint64_t gclk_pulses() const { return gclk_pulses_; }
    const ChainCounters& counters() const { return counters_; }

private:
    using Frame = std::array<std::array<std::array<std::array<uint16_t, 3>, kScanLines>, kColumnsPerChip>, kChips>;

    void cycle(bool le, bool sdi);
    void shift_in(uint64_t sdi, unsigned bits);
    void command(unsigned length);
    void data_latch();
    void show_pending();

    uint64_t shift_[kChips] = {};  // index 0: the chip farthest down the chain
    unsigned bits_since_command_ = 0;
    unsigned le_run_ = 0;
    bool preactive_ = false;
    bool enabled_ = false;
    bool synced_ = false;
    bool pending_ = false;
    unsigned write_index_ = 0;
    uint16_t config_[kChips][5][3] = {};
    Frame back_{};
    Frame front_{};
    uint64_t gclk_pulses_ = 0;
    ChainCounters counters_;
};

}  // namespace led_matrix
