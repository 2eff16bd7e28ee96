#pragma once

// The back panel: an SSD1320 controller with its 160 x 160 x 4-bit display memory, on SPI1 (clock
// PA5 and data PA7 in alternate function 5, chip select PA6 low to listen, data/command PC4: low
// for commands and their parameters, high for display data), its supply switched by PA0, and its
// frame-sync output FR on PC5.
//
// Executes the commands the board's driver uses: column and row windows with horizontal
// addressing, segment re-map, COM scan direction, start line, display offset, multiplex ratio,
// contrast, grey-scale table, entire-on, inverse, display on and off. The panel glass is wired so
// that the driver's settings (re-map on, COM normal, offset 120, 80 lines) show memory rows 0 to
// 79 top to bottom and memory columns left to right; other settings move or mirror the picture.
// FR rises at the start of every frame while the display is on, at the rate the clock divider,
// oscillator setting, pre-charge phases and multiplex ratio give (period = D x (phase 1 +
// phase 2 + 20) x lines / (600 kHz + 25 kHz x oscillator setting)); each frame shows the memory
// as it stands at that edge.
//
// Refused and counted: bytes while chip select is high or the pins are not routed, frames other
// than 8 bits, unknown opcodes, display data in the middle of a command. Counted as well: frames
// whose edge fell while a window's data was half written (torn).

#include <array>
#include <cstdint>
#include <functional>

#include "platform/sim/core.h"
#include "platform/stm32u5/spi_model.h"

namespace ssd1320 {

constexpr unsigned kWidth = 160;
constexpr unsigned kHeight = 80;
constexpr unsigned kMemoryColumns = 80;  // bytes of two pixels
constexpr unsigned kMemoryRows = 160;

// 8-bit grey a pixel, rows from the top.
using Picture = std::array<uint8_t, kWidth * kHeight>;

struct PanelCounters {
    uint64_t refused_bytes = 0;
    uint64_t unknown_commands = 0;
    uint64_t data_in_command = 0;
    uint64_t frames_written = 0;  // complete 80-row windows of data
    uint64_t torn_frames = 0;
    uint64_t frame_syncs = 0;
};

class Panel : public stm32u5::SpiDevice {
public:
    // Attaches to SPI1 and the panel's pins; one panel per run.
    Panel();

    // The picture of the last frame the panel scanned.
    const Picture& picture() const { return shown_; }
    bool display_on() const { return display_on_ && supplied(); }
    uint8_t contrast() const { return contrast_; }
    uint8_t grey_level(unsigned index) const { return grey_levels_[index & 15]; }
    sim::Time frame_period() const;
    const PanelCounters& counters() const { return counters_; }

    // Called after every frame the panel scanned whose picture differs from the one before.
    void on_change(std::function<void()> listener) { change_listener_ = std::move(listener); }

    uint32_t exchange(uint32_t mosi, unsigned bits) override;

private:
    bool supplied() const;
    void command_byte(uint8_t byte);
    void execute();
    void data_byte(uint8_t byte);
    void display_switched(bool on);
    void frame_sync();
    void scan(Picture& picture) const;

    std::array<uint8_t, kMemoryColumns * kMemoryRows> memory_{};
    uint8_t command_[17] = {};
    unsigned command_length_ = 0;
    int expected_ = -1;  // parameters still to come; -1 between commands
    unsigned column_start_ = 0, column_end_ = kMemoryColumns - 1, row_start_ = 0, row_end_ = kMemoryRows - 1;
    unsigned column_ = 0, row_ = 0;
    unsigned window_bytes_ = 0;
    bool segment_remap_ = false, com_remap_ = false;
    unsigned start_line_ = 0, offset_ = 0, multiplex_ = 159;
    uint8_t contrast_ = 0x7F;
    uint8_t clock_divide_ = 0x00, precharge_ = 0x22;
    uint8_t grey_levels_[16] = {};
    bool entire_on_ = false, inverse_ = false, display_on_ = false;
    sim::EventId frame_event_ = 0;
    bool stale_ = true;  // memory or settings changed since the picture was scanned
    Picture shown_{};
    PanelCounters counters_;
    std::function<void()> change_listener_;
};

}  // namespace ssd1320
