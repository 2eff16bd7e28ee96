#pragma once

// A memory card over an image file (a dump of a real card, or what the card tool builds): an SD
// card of version 1 or 2, standard or high capacity, or an MMC of low or high capacity with its
// EXT_CSD. It answers the card command set through the SDMMC1 socket, keeps the card's state
// machine, bus width and timing, and writes blocks straight into the file.
//
// The capacity the card reports is what its CSD can express of the image size (rounded down to
// the CSD's units), as on a real card; blocks beyond it are out of range.
//
// Rules of the cards it enforces:
// - Commands only in the states the standards allow; others are illegal (no answer, the error in
//   the next status). Block length, address alignment and range of byte-addressed cards.
// - Data lines: a host sampling another bus width or data rate than the card drives, or clocking
//   the bus above the card's current mode, gets CRC errors on every block. The modes: SD default
//   speed 25 MHz, high speed 50 MHz after a CMD6 switch (only if the card offers it); MMC 26 MHz,
//   52 MHz after HS_TIMING is set (dual rate only on top of it and only if DEVICE_TYPE offers it).
// - Busy (programming) after writes and switches; power-up takes its time before the OCR's
//   power-up bit.
// Not modelled: the 400 kHz limit during identification, 1.8 V signalling and the UHS modes
// (CMD11 is illegal, so no SD card leaves high speed), erase, write protection, passwords (a
// locked card only reports itself locked), the SPI mode, and CRC errors on the command line.

#include <cstdint>
#include <string>

#include "platform/devices/sdcard/card_image.h"
#include "platform/devices/sdcard/card_registers.h"
#include "platform/stm32u5/sdmmc_model.h"

namespace sdcard {

// How long the card takes for what it does besides moving bits on the bus.
constexpr sim::Time kPowerUpTime = 20 * sim::kMillisecond;    // from the first CMD1 or ACMD41
constexpr sim::Time kReadAccessTime = 100 * sim::kMicrosecond;  // before the first block of a read
constexpr sim::Time kProgramBlockTime = 40 * sim::kMicrosecond; // per block inside a multi-block write
constexpr sim::Time kProgramSingleTime = 250 * sim::kMicrosecond;  // a single-block write, or the end of a multi-block one
constexpr sim::Time kSwitchTime = 500 * sim::kMicrosecond;     // an MMC SWITCH

class SdCard : public stm32u5::SdmmcCard {
public:
    SdCard(CardKind kind, const std::string& image_path, const CardIdentity& identity = {});
    ~SdCard() override = default;

    CardKind kind() const { return kind_; }
    uint32_t block_count() const { return registers_.block_count; }
    const CardRegisters& registers() const { return registers_; }
    CardImage& image() { return image_; }

    // Faults. `after` counts from now: 0 hits the next command or data block.
    void stop_answering(unsigned after_commands = 0);
    void fail_data_crc(unsigned after_blocks = 0);
    void fail_data_timeout(unsigned after_blocks = 0);

    // What the card saw, for tests.
    unsigned bus_width() const { return bus_width_; }
    bool ddr() const { return ddr_; }
    bool high_speed() const { return high_speed_; }
    // The fastest bus clock the card's current mode allows.
    uint32_t max_clock_hz() const;
    uint8_t ext_csd(unsigned offset) const { return registers_.ext_csd[offset]; }
    unsigned commands_seen() const { return commands_seen_; }
    unsigned command_count(uint8_t index) const { return command_counts_[index & 63]; }
    uint32_t last_argument(uint8_t index) const { return last_arguments_[index & 63]; }

    void power_on() override;
    stm32u5::SdResponse command(uint8_t index, uint32_t argument) override;
    stm32u5::SdBlockResult send_block(uint8_t* data, uint32_t size, const stm32u5::SdBus& bus) override;
    stm32u5::SdBlockResult receive_block(const uint8_t* data, uint32_t size,
                                         const stm32u5::SdBus& bus) override;

private:
    using SdData = stm32u5::SdData;
    enum class State : uint8_t { Idle = 0, Ready, Ident, Stby, Tran, Data, Rcv, Prg, Dis, Inactive = 0xFF };
    enum class Source : uint8_t { None, Memory, Bytes };

    bool is_mmc() const;
    bool is_block_addressed() const;
    State state();
    uint32_t status_bits();
    uint32_t take_status();
    stm32u5::SdResponse r1(uint8_t index, sim::Time busy = 0);
    stm32u5::SdResponse r2(const uint8_t* reg);
    stm32u5::SdResponse r6();
    stm32u5::SdResponse r3(uint32_t ocr);
    stm32u5::SdResponse none();
    stm32u5::SdResponse illegal();
    stm32u5::SdResponse common_command(uint8_t index, uint32_t argument);
    stm32u5::SdResponse app_command(uint8_t index, uint32_t argument);
    stm32u5::SdResponse mmc_switch(uint32_t argument);
    stm32u5::SdResponse sd_switch_function(uint32_t argument);
    stm32u5::SdResponse start_read(uint8_t index, uint32_t argument, uint32_t blocks);
    stm32u5::SdResponse start_write(uint8_t index, uint32_t argument, uint32_t blocks);
    stm32u5::SdResponse send_bytes(uint8_t index, const uint8_t* bytes, uint32_t size);
    bool ready_after_power_up();
    uint32_t block_of(uint32_t argument) const;
    SdData data_fault();
    bool bus_usable(const stm32u5::SdBus& bus) const;

    CardKind kind_;
    CardImage image_;
    CardRegisters registers_;
    CardIdentity identity_;

    State state_ = State::Idle;
    sim::Time busy_until_ = 0;
    State after_busy_ = State::Tran;
    sim::Time power_up_started_ = 0;
    bool power_up_running_ = false;
    bool app_command_ = false;
    uint32_t pending_errors_ = 0;  // clear-on-read status bits for the next response
    uint16_t rca_ = 0;
    uint32_t block_length_ = 512;
    unsigned bus_width_ = 1;
    bool ddr_ = false;
    bool high_speed_ = false;
    int switch_after_status_ = -1;  // SD: the high-speed setting once the switch status is sent

    Source source_ = Source::None;
    uint32_t next_block_ = 0;
    uint32_t blocks_left_ = 0;  // UINT32_MAX: until CMD12
    bool first_block_ = false;
    uint8_t bytes_[512] = {};
    uint32_t bytes_size_ = 0;

    unsigned commands_seen_ = 0;
    unsigned command_counts_[64] = {};
    uint32_t last_arguments_[64] = {};
    bool silent_ = false;
    int silent_after_commands_ = -1;
    int crc_fault_after_ = -1;
    int timeout_fault_after_ = -1;
};

}  // namespace sdcard
