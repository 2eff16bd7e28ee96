/*
 * Turns serial bytes into LE and SDI levels, moves SDI through the 144-bit chain and lets the
 * length of each LE run pick the command that acts once LE falls. Data latches fill a back frame,
 * which a VSYNC or a grey-scale burst copies to the front once a VSYNC has been seen. An LE run
 * still open at the end of a transfer acts when idle is called.
 */
#include "platform/devices/led_matrix/led_driver_chain.h"

namespace led_matrix {

namespace {

constexpr uint64_t kShiftMask = (uint64_t(1) << 48) - 1;
constexpr unsigned kChainBits = 48 * kChips;
constexpr unsigned kLongestCommand = 15;
constexpr unsigned kDataLatch = 1, kWriteCfg5 = 2, kVsync = 3, kEnOp = 12, kDisOp = 13, kPreactive = 14;

}  // namespace

void LedDriverChain::power_cycle() {
    // The counters outlive a power loss; every other member, gclk_pulses_ included, returns to its
    // initial value.
    ChainCounters kept = counters_;
    *this = LedDriverChain{};
    counters_ = kept;
}

void LedDriverChain::bytes(const uint8_t* data, unsigned count, uint32_t clock_hz) {
    if(clock_hz > kMaxClockHz) {
        counters_.too_fast += count;
        return;
    }
    constexpr uint8_t kLeBits = 0xAA;
    constexpr unsigned kMostNibbles = 4;
    for(unsigned i = 0; i < count;) {
        uint8_t byte = data[i];
        if(byte & kLeBits) {
            // A byte carries four clocks, highest bit pair first, LE in the odd bit and SDI in the
            // even one: 0x03 is three clocks with both low, then one with both high.
            for(int pair = 3; pair >= 0; pair--) cycle((byte >> (2 * pair + 1)) & 1, (byte >> (2 * pair)) & 1);
            i++;
            continue;
        }
        // Clocks with LE low, the common case of grey-scale data: the chain shifts a run of such
        // bytes, four bits each, at once.
        if(le_run_) {
            command(le_run_);
            le_run_ = 0;
        }
        uint64_t sdi = 0;
        unsigned nibbles = 0;
        // Stops after four bytes because shift_in takes at most 16 bits; the outer loop carries on
        // from there.
        for(; i < count && !(data[i] & kLeBits) && nibbles < kMostNibbles; i++, nibbles++) {
            byte = data[i];
            // SDI sits in bits 6, 4, 2 and 0, so 0x41 gives the nibble 9.
            sdi = (sdi << 4) | ((byte >> 3) & 8) | ((byte >> 2) & 4) | ((byte >> 1) & 2) | (byte & 1);
        }
        shift_in(sdi, 4 * nibbles);
    }
}

// `bits` clocks (at most 16), the first bit on the line the highest of `sdi`. The chain shifts towards
// its far end: each chip's top bits move into the next one.
void LedDriverChain::shift_in(uint64_t sdi, unsigned bits) {
    // Runs from the far end so that each chip takes its neighbour's top bits before the neighbour
    // itself shifts.
    for(unsigned chip = 0; chip < kChips; chip++) {
        uint64_t in = chip + 1 < kChips ? shift_[chip + 1] >> (48 - bits) : sdi;
        shift_[chip] = ((shift_[chip] << bits) | in) & kShiftMask;
    }
    bits_since_command_ = bits_since_command_ + bits < kChainBits ? bits_since_command_ + bits : kChainBits;
}

void LedDriverChain::idle() {
    if(le_run_) command(le_run_);
    le_run_ = 0;
}

void LedDriverChain::cycle(bool le, bool sdi) {
    // The command must see the chain as it stood before this clock's bit goes in.
    if(!le && le_run_) {
        command(le_run_);
        le_run_ = 0;
    }
    shift_in(sdi, 1);
    if(le) le_run_++;
}

void LedDriverChain::command(unsigned length) {
    bool full = bits_since_command_ >= kChainBits;
    bool after_preactive = preactive_;
    // Every command, even a refused one, uses up Preactive and restarts the bit count.
    preactive_ = false;
    bits_since_command_ = 0;
    if(length > kLongestCommand) {
        counters_.refused_commands++;
        return;
    }
    switch(length) {
    case kDataLatch:
        if(!full || !enabled_) {
            counters_.refused_latches++;
            return;
        }
        data_latch();
        return;
    case kVsync:
        counters_.vsyncs++;
        if(write_index_ != 0) counters_.torn_syncs++;
        write_index_ = 0;
        synced_ = true;
        show_pending();
        return;
    case kEnOp: enabled_ = true; return;
    case kDisOp: enabled_ = false; return;
    case kPreactive: preactive_ = true; return;
    default: break;
    }
    bool write = length == kWriteCfg5 || (length >= 4 && length <= 10 && length % 2 == 0);
    if(!write) return;  // read-backs and self-test have no effect on the picture
    if(!after_preactive || !full) {
        counters_.refused_config++;
        return;
    }
    // Lengths 4, 6, 8 and 10 select registers 1 to 4.
    unsigned index = length == kWriteCfg5 ? 0 : (length - 2) / 2;
    for(unsigned chip = 0; chip < kChips; chip++) {
        // Value 0 is the low word, the 16 bits shifted in last.
        for(unsigned value = 0; value < 3; value++) config_[chip][index][value] = uint16_t(shift_[chip] >> (16 * value));
    }
}

void LedDriverChain::data_latch() {
    unsigned column = write_index_ / kScanLines, line = write_index_ % kScanLines;
    for(unsigned chip = 0; chip < kChips; chip++) {
        auto& pixel = back_[chip][column][line];
        pixel[kBlue] = uint16_t(shift_[chip] >> 32);
        pixel[kGreen] = uint16_t(shift_[chip] >> 16);
        pixel[kRed] = uint16_t(shift_[chip]);
    }
    if(++write_index_ < kLatchesPerFrame) return;
    write_index_ = 0;
    counters_.frames_received++;
    if(pending_) counters_.frames_dropped++;
    pending_ = true;
}

void LedDriverChain::show_pending() {
    // A frame completed before the first VSYNC since power-up stays pending until one arrives.
    if(!pending_ || !synced_) return;
    front_ = back_;
    pending_ = false;
    counters_.frames_shown++;
}

void LedDriverChain::gclk_burst(unsigned pulses) {
    gclk_pulses_ += pulses;
    show_pending();
}

}  // namespace led_matrix
