/*
 * Turns SPI bytes into display memory and settings, and display memory into a grey picture once
 * per frame. The data/command pin routes each accepted byte either to the command collector, which
 * executes a command when its last parameter arrives, or to the memory window. Both paths mark the
 * picture stale when something may have changed. A self-renewing simulation event, started and
 * cancelled by the display switch, rescans a stale picture, pulses the frame pin and tells the
 * listener.
 */
#include "platform/devices/ssd1320/ssd1320_panel.h"

#include <cstring>

#include "platform/devices/ssd1320/ssd1320_commands.h"
#include "platform/stm32u5/gpio_model.h"

namespace ssd1320 {

namespace {

constexpr unsigned kPortA = 0, kPortC = 2;
constexpr unsigned kClockPin = 5, kDataPin = 7, kSelectPin = 6, kSupplyPin = 0, kDataCommandPin = 4, kFramePin = 5;
constexpr unsigned kSpiAlternate = 5;
constexpr uint32_t kSpi1 = 0x40013000;
constexpr unsigned kGlassOffset = 120;
constexpr sim::Time kFramePulse = 100 * sim::kMicrosecond;
constexpr unsigned kMaxLevel = 63;

bool routed(unsigned port, unsigned pin) {
    return stm32u5::gpio_mode(port, pin) == 2 && stm32u5::gpio_alternate(port, pin) == kSpiAlternate;
}

}  // namespace

Panel::Panel() {
    for(unsigned i = 0; i < 16; i++) grey_levels_[i] = uint8_t(i * kMaxLevel / 15);
    stm32u5::spi_bus(kSpi1).attach(this);
    stm32u5::gpio_drive(kPortC, kFramePin, false);
}

bool Panel::supplied() const {
    return stm32u5::gpio_level(kPortA, kSupplyPin);
}

uint32_t Panel::exchange(uint32_t mosi, unsigned bits) {
    if(stm32u5::gpio_level(kPortA, kSelectPin) || bits != 8 || !routed(kPortA, kClockPin) || !routed(kPortA, kDataPin)) {
        counters_.refused_bytes++;
        return 0;
    }
    if(stm32u5::gpio_level(kPortC, kDataCommandPin)) {
        data_byte(uint8_t(mosi));
    } else {
        command_byte(uint8_t(mosi));
    }
    return 0;
}

// `expected_` holds the decoder state: negative means this byte is an opcode, positive means it is
// a parameter. An unknown opcode leaves the state at -1, so the byte after it is read as an opcode
// too.
void Panel::command_byte(uint8_t byte) {
    if(expected_ < 0) {
        int parameters = parameter_count(byte);
        if(parameters < 0) {
            counters_.unknown_commands++;
            return;
        }
        command_[0] = byte;
        command_length_ = 1;
        expected_ = parameters;
    } else {
        command_[command_length_++] = byte;
        expected_--;
    }
    // Reached directly by opcodes without parameters, which execute on their own byte.
    if(expected_ == 0) {
        expected_ = -1;
        execute();
    }
}

void Panel::execute() {
    stale_ = true;
    const uint8_t* p = command_ + 1;
    switch(command_[0]) {
    case kSetColumnAddress:
        column_start_ = p[0] % kMemoryColumns;
        column_end_ = p[1] % kMemoryColumns;
        column_ = column_start_;
        // A new window restarts the byte count that complete and torn frames are judged by.
        window_bytes_ = 0;
        break;
    case kSetRowAddress:
        row_start_ = p[0] % kMemoryRows;
        row_end_ = p[1] % kMemoryRows;
        row_ = row_start_;
        window_bytes_ = 0;
        break;
    case kContrast: contrast_ = p[0]; break;
    case kSegmentRemapOff: segment_remap_ = false; break;
    case kSegmentRemapOn: segment_remap_ = true; break;
    case kStartLine: start_line_ = p[0] % kMemoryRows; break;
    case kFollowRam: entire_on_ = false; break;
    case kEntireOn: entire_on_ = true; break;
    case kNormal: inverse_ = false; break;
    case kInverse: inverse_ = true; break;
    case kMultiplex: multiplex_ = p[0] % kMemoryRows; break;
    case kDisplayOff: display_switched(false); break;
    case kDisplayOn: display_switched(true); break;
    case kGreyTable:
        // The 15 parameters set levels 1 to 15; level 0 is not sent and stays black.
        grey_levels_[0] = 0;
        for(unsigned i = 0; i < 15; i++) grey_levels_[i + 1] = uint8_t(p[i] & kMaxLevel);
        break;
    case kLinearGrey:
        for(unsigned i = 0; i < 16; i++) grey_levels_[i] = uint8_t(i * kMaxLevel / 15);
        break;
    case kComNormal: com_remap_ = false; break;
    case kComRemapped: com_remap_ = true; break;
    case kDisplayOffset: offset_ = p[0] % kMemoryRows; break;
    case kClockDivide: clock_divide_ = p[0]; break;
    case kPrechargePeriod: precharge_ = p[0]; break;
    default: break;  // analogue settings with no effect on the picture
    }
}

void Panel::data_byte(uint8_t byte) {
    if(expected_ >= 0) {
        counters_.data_in_command++;
        return;
    }
    uint8_t& cell = memory_[row_ * kMemoryColumns + column_];
    if(cell != byte) stale_ = true;
    cell = byte;
    window_bytes_++;
    // A full picture is 80 rows of 80 bytes, 6400 in all. The count runs on past that until a
    // window command resets it, so equality counts a frame once.
    if(window_bytes_ == kHeight * kMemoryColumns) counters_.frames_written++;
    // Testing for equality rather than order lets a window whose end lies before its start wrap
    // through the memory edge.
    if(column_ != column_end_) {
        column_ = (column_ + 1) % kMemoryColumns;
        return;
    }
    column_ = column_start_;
    row_ = row_ == row_end_ ? row_start_ : (row_ + 1) % kMemoryRows;
}

// With the initial settings: divide 1, 2 + 2 + 20 = 24 clocks per line and 160 lines give 3840
// clocks at 600 kHz, or 6.4 ms.
sim::Time Panel::frame_period() const {
    uint64_t divide = (clock_divide_ & 0x0F) + 1;
    uint64_t oscillator_hz = 600000 + 25000 * uint64_t(clock_divide_ >> 4);
    uint64_t clocks_per_line = (precharge_ & 0x0F) + (precharge_ >> 4) + 20;
    return divide * clocks_per_line * (multiplex_ + 1) * sim::kSecond / oscillator_hz;
}

void Panel::display_switched(bool on) {
    display_on_ = on;
    if(!on && frame_event_) {
        sim::cancel(frame_event_);
        frame_event_ = 0;
    }
    // Switching on while already on keeps the pending frame, so there is never a second chain of
    // frame events.
    if(on && !frame_event_) frame_event_ = sim::schedule_in(frame_period(), [this] { frame_sync(); });
}

// Only lines the multiplex ratio scans show; the panel is known to be on.
void Panel::scan(Picture& picture) const {
    uint8_t shades[16];
    for(unsigned index = 0; index < 16; index++) {
        unsigned level = grey_levels_[index];
        if(inverse_) level = kMaxLevel - level;
        shades[index] = uint8_t(level * 255 / kMaxLevel);
    }
    for(unsigned y = 0; y < kHeight; y++) {
        uint8_t* row = &picture[y * kWidth];
        if(!display_on_ || y > multiplex_ || entire_on_) {
            memset(row, display_on_ && y <= multiplex_ ? 255 : 0, kWidth);
            continue;
        }
        unsigned line = com_remap_ ? multiplex_ - y : y;
        // Adding `kMemoryRows` before subtracting keeps the unsigned sum from wrapping below zero.
        unsigned memory_row = (line + start_line_ + offset_ + kMemoryRows - kGlassOffset) % kMemoryRows;
        const uint8_t* bytes = &memory_[memory_row * kMemoryColumns];
        for(unsigned x = 0; x < kWidth; x++) {
            unsigned column = segment_remap_ ? x : kWidth - 1 - x;
            uint8_t byte = bytes[column / 2];
            // The low nibble is the even column's pixel, the high nibble the odd one's.
            row[x] = shades[column % 2 ? byte >> 4 : byte & 0x0F];
        }
    }
}

void Panel::frame_sync() {
    // Renewed before the supply check, so frames resume once supply returns. The period is
    // computed afresh, so changed timing settings apply from the next interval.
    frame_event_ = sim::schedule_in(frame_period(), [this] { frame_sync(); });
    if(!supplied()) return;
    counters_.frame_syncs++;
    if(window_bytes_ > 0 && window_bytes_ < kHeight * kMemoryColumns) counters_.torn_frames++;
    // The picture is scanned anew only when memory or settings changed since the last scan.
    bool changed = false;
    if(stale_) {
        stale_ = false;
        Picture before = shown_;
        scan(shown_);
        changed = shown_ != before;
    }
    stm32u5::gpio_drive(kPortC, kFramePin, true);
    sim::schedule_in(kFramePulse, [] { stm32u5::gpio_drive(kPortC, kFramePin, false); });
    if(change_listener_ && changed) change_listener_();
}

}  // namespace ssd1320
