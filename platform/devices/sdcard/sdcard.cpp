/*
 * Simulates an SD or MMC card as the host controller sees it: commands go in, responses come out,
 * and data blocks move to or from the card image. command keeps the protocol's state machine; a
 * data command sets source_, next_block_ and blocks_left_, and the controller then calls
 * send_block or receive_block for each block. Programming is just an end time, and state() leaves
 * the busy state once that time has passed. Errors gather in pending_errors_ until a response with
 * a status carries them out and clears them. Silence, CRC errors and timeouts can be armed to
 * strike after a chosen count.
 */
#include "platform/devices/sdcard/sdcard.h"

#include <cstring>

namespace sdcard {

namespace {

// Card status bits (the R1 response).
constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kAddressError = 1u << 30;
constexpr uint32_t kBlockLenError = 1u << 29;
constexpr uint32_t kCardIsLocked = 1u << 25;
constexpr uint32_t kIllegalCommand = 1u << 22;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kSwitchError = 1u << 7;
constexpr uint32_t kAppCmd = 1u << 5;
// The state's enum value is shifted straight into the status here, so its numbers are what the
// host reads.
constexpr unsigned kStateShift = 9;

constexpr uint32_t kOcrPowerUpDone = 1u << 31;
constexpr uint32_t kOcrHighCapacity = 1u << 30;
constexpr uint32_t kOcrVoltageWindow = 0x00FF8000;
constexpr uint32_t kBlockSize = 512;
// Marks a transfer without a block count; send_block does not count it down, and CMD12 ends it.
constexpr uint32_t kUntilStop = UINT32_MAX;
// The address an SD card publishes in answer to CMD3. An MMC is given its address by the host
// instead.
constexpr uint16_t kSdRelativeAddress = 0xB368;

constexpr uint8_t kSwitchWriteByte = 3;

// Bus clock limits of the modes.
constexpr uint32_t kSdDefaultSpeedHz = 25000000;
constexpr uint32_t kSdHighSpeedHz = 50000000;
constexpr uint32_t kMmcLegacyHz = 26000000;
constexpr uint32_t kMmcHighSpeedHz = 52000000;

// SD CMD6: 512-bit switch status; function group 1 is the bus speed (0 default, 1 high speed).
constexpr uint32_t kSwitchStatusBytes = 64;
constexpr uint32_t kSwitchModeSet = 1u << 31;
constexpr unsigned kFunctionGroups = 6;
constexpr uint32_t kNoChange = 0xF;
constexpr uint32_t kFunctionHighSpeed = 1;
constexpr unsigned kCommandClassSwitch = 10;

}  // namespace

// The registers depend on the image's size, so they are built in the body, after image_ has opened
// the file.
SdCard::SdCard(CardKind kind, const std::string& image_path, const CardIdentity& identity)
    : kind_(kind), image_(image_path), identity_(identity) {
    registers_ = card_registers_build(kind, image_.block_count(), identity);
}

// Lets the given number of further commands through, then silences the card: with 2, the third
// command gets no answer. The silence also covers CMD0 and data blocks, and power_on does not lift
// it.
void SdCard::stop_answering(unsigned after_commands) {
    silent_after_commands_ = int(after_commands);
}

// Lets the given number of data blocks pass and spoils the next one, once. Blocks in both
// directions count, and so do register and status blocks.
void SdCard::fail_data_crc(unsigned after_blocks) {
    crc_fault_after_ = int(after_blocks);
}

void SdCard::fail_data_timeout(unsigned after_blocks) {
    timeout_fault_after_ = int(after_blocks);
}

// Also serves CMD0. The mode goes back to one line at the slowest timing, and the three EXT_CSD
// bytes that mmc_switch can change are cleared with it, since max_clock_hz and the dual-rate check
// read them. Armed faults and the image's content stay.
void SdCard::power_on() {
    state_ = State::Idle;
    busy_until_ = 0;
    power_up_running_ = false;
    app_command_ = false;
    pending_errors_ = 0;
    rca_ = 0;
    block_length_ = kBlockSize;
    bus_width_ = 1;
    ddr_ = false;
    high_speed_ = false;
    switch_after_status_ = -1;
    source_ = Source::None;
    registers_.ext_csd[kExtCsdBusWidth] = 0;
    registers_.ext_csd[kExtCsdHsTiming] = 0;
    registers_.ext_csd[kExtCsdPowerClass] = 0;
}

bool SdCard::is_mmc() const {
    return kind_ == CardKind::MmcLow || kind_ == CardKind::MmcHigh;
}

bool SdCard::is_block_addressed() const {
    return kind_ == CardKind::SdV2Hc || kind_ == CardKind::MmcHigh;
}

// Nothing fires when programming ends; the first question after busy_until_ moves the card on.
// Code that needs the current state must therefore ask here and not read state_, which may still
// say Prg.
SdCard::State SdCard::state() {
    if(state_ == State::Prg && sim::now() >= busy_until_) state_ = after_busy_;
    return state_;
}

uint32_t SdCard::status_bits() {
    State current = state();
    uint32_t bits = pending_errors_ | (uint32_t(current) << kStateShift);
    if(current != State::Prg) bits |= kReadyForData;
    if(app_command_) bits |= kAppCmd;
    if(identity_.locked) bits |= kCardIsLocked;
    return bits;
}

// Reading the status clears the errors, so each is reported in one response only. Code that needs
// to test pending_errors_ must do so before it builds a response.
uint32_t SdCard::take_status() {
    uint32_t bits = status_bits();
    pending_errors_ = 0;
    return bits;
}

stm32u5::SdResponse SdCard::r1(uint8_t index, sim::Time busy) {
    stm32u5::SdResponse response;
    response.answered = true;
    response.index = index;
    response.words[0] = take_status();
    response.busy = busy;
    return response;
}

// Packs the 16 register bytes highest first, so words[0] holds bits 127..96.
stm32u5::SdResponse SdCard::r2(const uint8_t* reg) {
    stm32u5::SdResponse response;
    response.answered = true;
    response.long_format = true;
    // Long and OCR responses carry no command number; that field is all ones.
    response.index = 0x3F;
    for(unsigned word = 0; word < 4; word++) {
        const uint8_t* bytes = reg + 4 * word;
        response.words[word] = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    }
    return response;
}

stm32u5::SdResponse SdCard::r3(uint32_t ocr) {
    stm32u5::SdResponse response;
    response.answered = true;
    // The OCR response has no CRC on the bus, so the controller must not expect one.
    response.has_crc = false;
    response.index = 0x3F;
    response.words[0] = ocr;
    return response;
}

stm32u5::SdResponse SdCard::r6() {
    uint32_t status = take_status();
    stm32u5::SdResponse response;
    response.answered = true;
    response.index = 3;
    // R6 has room for only 16 status bits beside the address: bits 23, 22 and 19 move to 15, 14
    // and 13, and the low 13 stay in place. An illegal command, bit 22, thus shows as bit 14.
    response.words[0] = uint32_t(rca_) << 16 | ((status >> 8) & 0xC000) | ((status >> 6) & 0x2000) | (status & 0x1FFF);
    return response;
}

stm32u5::SdResponse SdCard::none() {
    return {};
}

// A command the card does not know in its state: no answer now, the error in the next status.
stm32u5::SdResponse SdCard::illegal() {
    pending_errors_ |= kIllegalCommand;
    return none();
}

// The first poll starts the clock, so the host has to keep polling until kPowerUpTime has passed
// since then. power_on clears the flag, and a reset card starts the wait anew.
bool SdCard::ready_after_power_up() {
    if(!power_up_running_) {
        power_up_running_ = true;
        power_up_started_ = sim::now();
    }
    return sim::now() - power_up_started_ >= kPowerUpTime;
}

// Argument 1024 means block 1024 on a block-addressed card, but byte 1024, so block 2, on the
// others.
uint32_t SdCard::block_of(uint32_t argument) const {
    return is_block_addressed() ? argument : argument / kBlockSize;
}

stm32u5::SdResponse SdCard::command(uint8_t index, uint32_t argument) {
    // The counts and last arguments include commands that a silenced card leaves unanswered.
    commands_seen_++;
    command_counts_[index & 63]++;
    last_arguments_[index & 63] = argument;
    if(silent_after_commands_ >= 0) {
        if(silent_after_commands_ == 0) silent_ = true;
        silent_after_commands_--;
    }
    if(silent_) return none();

    // Reset comes before the busy check, so it works in any state, even during programming.
    if(index == 0) {
        power_on();
        return none();
    }
    State current = state();
    // A programming card accepts only CMD13 besides reset, and this is how the host polls for the
    // end.
    if(current == State::Prg && index != 13) return illegal();
    // CMD55 marks just the one command after it, so the flag is dropped before that command runs.
    bool app = app_command_;
    app_command_ = false;
    if(app && !is_mmc()) {
        stm32u5::SdResponse response = app_command(index, argument);
        // An application command the card does not have runs as the ordinary command of that
        // number. The four it does have return even when refused; otherwise a refused ACMD6 would
        // go on to run as CMD6, a speed switch.
        if(response.answered || index == 6 || index == 13 || index == 41 || index == 51) return response;
    }
    return common_command(index, argument);
}

stm32u5::SdResponse SdCard::app_command(uint8_t index, uint32_t argument) {
    State current = state();
    switch(index) {
    case 6:
        // The low two bits choose the width: 0 is one line, 2 is four lines, and 1 and 3 are
        // refused.
        if(current != State::Tran || (argument & 3) == 1 || (argument & 3) == 3) return illegal();
        bus_width_ = (argument & 3) == 2 ? 4 : 1;
        return r1(index);
    case 13: {
        if(current != State::Tran) return illegal();
        uint8_t status[64];
        memcpy(status, registers_.sd_status, sizeof(status));
        // The current bus width goes into a copy, so the stored register stays as built.
        card_bits_put(status, 512, 511, 510, bus_width_ == 4 ? 2 : 0);
        return send_bytes(index, status, sizeof(status));
    }
    case 41: {
        if(current != State::Idle) return illegal();
        // Without a voltage in the argument the host is only asking for the OCR, so the power-up
        // clock is not started.
        if(!(argument & kOcrVoltageWindow)) return r3(registers_.ocr & ~kOcrHighCapacity);
        bool host_takes_high_capacity = argument & kOcrHighCapacity;
        // A high-capacity card stays busy for as long as the host does not announce support for
        // it. The time is asked first, so the clock starts in either case.
        bool ready = ready_after_power_up() && (kind_ != CardKind::SdV2Hc || host_takes_high_capacity);
        if(!ready) return r3(registers_.ocr & ~kOcrHighCapacity);
        state_ = State::Ready;
        return r3(registers_.ocr | kOcrPowerUpDone);
    }
    case 51:
        if(current != State::Tran) return illegal();
        return send_bytes(index, registers_.scr, sizeof(registers_.scr));
    default:
        return none();
    }
}

stm32u5::SdResponse SdCard::common_command(uint8_t index, uint32_t argument) {
    State current = state();
    // Before CMD3 rca_ is 0, so an argument with a zero upper half matches.
    bool addressed = (argument >> 16) == rca_;
    switch(index) {
    case 1:
        if(!is_mmc() || (current != State::Idle && current != State::Ready)) return illegal();
        // Until power-up is done only the voltage window is shown, without the sector-mode bit.
        if(!ready_after_power_up()) return r3(registers_.ocr & kOcrVoltageWindow);
        state_ = State::Ready;
        return r3(registers_.ocr | kOcrPowerUpDone);
    case 2:
        if(current != State::Ready) return illegal();
        state_ = State::Ident;
        return r2(registers_.cid);
    case 3:
        if(current != State::Ident && current != State::Stby) return illegal();
        state_ = State::Stby;
        if(is_mmc()) {
            // The MMC takes its address from the upper half of the argument; the SD branch below
            // answers with its own.
            stm32u5::SdResponse response = r1(index);
            rca_ = uint16_t(argument >> 16);
            return response;
        }
        rca_ = kSdRelativeAddress;
        return r6();
    case 6:
        if(current != State::Tran) return illegal();
        return is_mmc() ? mmc_switch(argument) : sd_switch_function(argument);
    case 7:
        // Selecting any other address deselects this card. No answer is given, because another
        // card may be the one addressed.
        if(!addressed) {
            if(current == State::Tran || current == State::Data) state_ = State::Stby;
            return none();
        }
        if(current != State::Stby) return illegal();
        {
            // The response is built before the state changes, so its status shows Stby, the state
            // in which the command arrived.
            stm32u5::SdResponse response = r1(index);
            state_ = State::Tran;
            return response;
        }
    case 8:
        // CMD8 has two meanings: an MMC sends its EXT_CSD as a data block, while an SD card of
        // version 2 echoes the voltage and check pattern.
        if(is_mmc()) {
            if(current != State::Tran) return illegal();
            return send_bytes(index, registers_.ext_csd, sizeof(registers_.ext_csd));
        }
        if(kind_ == CardKind::SdV1 || current != State::Idle) return illegal();
        {
            stm32u5::SdResponse response;
            response.answered = true;
            response.index = index;
            // The argument's low 12 bits come back unchanged, 0x1AA as 0x1AA. This answer holds no
            // status, so pending errors wait for a later one.
            response.words[0] = argument & 0xFFF;
            return response;
        }
    case 9:
    case 10:
        // These registers can be read only while the card is deselected, so a host in transfer
        // state must deselect it with CMD7 first.
        if(current != State::Stby || !addressed) return illegal();
        return r2(index == 9 ? registers_.csd : registers_.cid);
    case 12:
        if(current == State::Data) {
            // Stopping a read is immediate. If the read ran past the last block, this response
            // reports the out-of-range error.
            stm32u5::SdResponse response = r1(index);
            state_ = State::Tran;
            source_ = Source::None;
            return response;
        }
        if(current == State::Rcv) {
            // Stopping a write leaves the card programming, and the busy time in the response
            // matches busy_until_.
            stm32u5::SdResponse response = r1(index, kProgramSingleTime);
            state_ = State::Prg;
            after_busy_ = State::Tran;
            busy_until_ = sim::now() + kProgramSingleTime;
            return response;
        }
        return illegal();
    case 13:
        if(!addressed || current == State::Idle || current == State::Ready || current == State::Ident) return illegal();
        return r1(index);
    case 16:
        if(current != State::Tran) return illegal();
        // A bad length is reported in this very response, and the previous length stays in force.
        if(argument == 0 || argument > kBlockSize) {
            pending_errors_ |= kBlockLenError;
        } else {
            block_length_ = argument;
        }
        return r1(index);
    case 17:
    case 18:
        return start_read(index, argument, index == 17 ? 1 : kUntilStop);
    case 24:
    case 25:
        return start_write(index, argument, index == 24 ? 1 : kUntilStop);
    case 55:
        // An idle card has no address yet and takes CMD55 with any argument. Later, a CMD55 for
        // another card is ignored without an error.
        if(current != State::Idle && !addressed) return none();
        app_command_ = true;
        return r1(index);
    default:
        return illegal();
    }
}

// The argument holds the access mode in bits 25..24, the EXT_CSD offset in 23..16 and the value in
// 15..8. 0x03B70200 writes 2 at offset 183, which selects eight lines. Only the three mode bytes
// can be written.
stm32u5::SdResponse SdCard::mmc_switch(uint32_t argument) {
    uint8_t access = uint8_t((argument >> 24) & 3);
    unsigned offset = (argument >> 16) & 0xFF;
    uint8_t value = uint8_t(argument >> 8);
    uint8_t device_type = registers_.ext_csd[kExtCsdDeviceType];
    bool accepted = false;
    if(access == kSwitchWriteByte) {
        switch(offset) {
        case kExtCsdBusWidth:
            // Dual-rate widths, 5 and 6, need high-speed timing already set and a device type that
            // offers it, so the host must switch the timing first.
            accepted = value <= 2 || ((value == 5 || value == 6) && registers_.ext_csd[kExtCsdHsTiming] == 1 &&
                                      (device_type & 0x04));
            break;
        case kExtCsdHsTiming:
            accepted = value == 0 || (value == 1 && (device_type & 0x03));
            break;
        case kExtCsdPowerClass:
            accepted = value <= 0x0F;
            break;
        default:
            break;
        }
    }
    // Built before the outcome is recorded, so a refused switch shows up in the next status; the
    // host must ask with CMD13 to learn of it.
    stm32u5::SdResponse response = r1(6, kSwitchTime);
    if(accepted) {
        registers_.ext_csd[offset] = value;
        if(offset == kExtCsdBusWidth) {
            // Indexed by the accepted value: 1 and 5 give four lines, 2 and 6 give eight. Entries
            // 3 and 4 only fill the gap, as those values are refused above.
            static const unsigned widths[] = {1, 4, 8, 0, 0, 4, 8};
            bus_width_ = widths[value];
            ddr_ = value >= 5;
        }
    } else {
        pending_errors_ |= kSwitchError;
    }
    // The card goes busy for a refused switch too.
    state_ = State::Prg;
    after_busy_ = State::Tran;
    busy_until_ = sim::now() + kSwitchTime;
    return response;
}

// Checks (mode 0) or switches (mode 1) the functions the argument names, one nibble per group,
// and answers the switch status. Only group 1 has a function besides the default: high speed.
// A switch takes effect after the status block; a group that cannot take its request leaves
// every group as it was.
stm32u5::SdResponse SdCard::sd_switch_function(uint32_t argument) {
    bool command_class_switch = card_bits_get(registers_.csd, 128, 95, 84) & (1u << kCommandClassSwitch);
    if(!command_class_switch) return illegal();
    uint8_t status[kSwitchStatusBytes] = {};
    card_bits_put(status, 512, 511, 496, 100);  // mA at the selected functions
    bool refused = false;
    // Starts from the present speed, so a request for no change in group 1 keeps it.
    uint32_t speed = high_speed_ ? kFunctionHighSpeed : 0;
    for(unsigned group = 1; group <= kFunctionGroups; group++) {
        uint32_t request = (argument >> (4 * (group - 1))) & 0xF;
        bool offers_high_speed = group == 1 && identity_.sd_high_speed;
        uint32_t support = 1u | (offers_high_speed ? 1u << kFunctionHighSpeed : 0);
        uint32_t current = group == 1 ? speed : 0;
        // 0xF asks for no change and returns the current function, an offered function is echoed,
        // and anything else returns 0xF as a refusal. Argument 0x80FFFFF1 asks group 1 for high
        // speed and leaves the rest alone.
        uint32_t result = request == kNoChange ? current : (support >> request) & 1 ? request : kNoChange;
        if(result == kNoChange && request != kNoChange) refused = true;
        if(group == 1 && result != kNoChange) speed = result;
        // Support masks are 16 bits each, group 1 at 415..400 and group 6 at 495..480; results are
        // 4 bits each, from 379..376 up to 399..396.
        unsigned support_lsb = 400 + 16 * (group - 1);
        card_bits_put(status, 512, support_lsb + 15, support_lsb, support);
        unsigned result_lsb = 376 + 4 * (group - 1);
        card_bits_put(status, 512, result_lsb + 3, result_lsb, result);
    }
    card_bits_put(status, 512, 375, 368, 1);  // data structure version: with busy status
    // Holds 1 or 0 for the speed to come and -1 for no pending switch; send_block applies it with
    // the status block.
    if((argument & kSwitchModeSet) && !refused) switch_after_status_ = speed == kFunctionHighSpeed;
    return send_bytes(6, status, sizeof(status));
}

// The fastest clock the present mode allows, against which bus_usable judges the host.
uint32_t SdCard::max_clock_hz() const {
    if(is_mmc()) return registers_.ext_csd[kExtCsdHsTiming] ? kMmcHighSpeedHz : kMmcLegacyHz;
    return high_speed_ ? kSdHighSpeedHz : kSdDefaultSpeedHz;
}

stm32u5::SdResponse SdCard::start_read(uint8_t index, uint32_t argument, uint32_t blocks) {
    if(state() != State::Tran) return illegal();
    // Only byte addresses can be misaligned: 1000 is refused, 1024 is block 2.
    if(!is_block_addressed() && (argument % kBlockSize != 0)) pending_errors_ |= kAddressError;
    if(!is_block_addressed() && block_length_ != kBlockSize) pending_errors_ |= kBlockLenError;
    if(block_of(argument) >= registers_.block_count) pending_errors_ |= kOutOfRange;
    // Must be worked out before r1, which clears the pending errors. A refused read stays in Tran
    // and has no data phase.
    bool refused = pending_errors_ & (kAddressError | kBlockLenError | kOutOfRange);
    stm32u5::SdResponse response = r1(index);
    if(refused) return response;
    state_ = State::Data;
    source_ = Source::Memory;
    next_block_ = block_of(argument);
    blocks_left_ = blocks;
    first_block_ = true;
    return response;
}

stm32u5::SdResponse SdCard::start_write(uint8_t index, uint32_t argument, uint32_t blocks) {
    // Passes the same checks as a read; once accepted, the card waits in Rcv for receive_block.
    if(state() != State::Tran) return illegal();
    if(!is_block_addressed() && (argument % kBlockSize != 0)) pending_errors_ |= kAddressError;
    if(!is_block_addressed() && block_length_ != kBlockSize) pending_errors_ |= kBlockLenError;
    if(block_of(argument) >= registers_.block_count) pending_errors_ |= kOutOfRange;
    bool refused = pending_errors_ & (kAddressError | kBlockLenError | kOutOfRange);
    stm32u5::SdResponse response = r1(index);
    if(refused) return response;
    state_ = State::Rcv;
    source_ = Source::Memory;
    next_block_ = block_of(argument);
    blocks_left_ = blocks;
    return response;
}

// Copies the bytes, so callers may pass a local buffer; they must fit in bytes_. The response is
// built first and shows the state before the data phase.
stm32u5::SdResponse SdCard::send_bytes(uint8_t index, const uint8_t* bytes, uint32_t size) {
    stm32u5::SdResponse response = r1(index);
    memcpy(bytes_, bytes, size);
    bytes_size_ = size;
    source_ = Source::Bytes;
    blocks_left_ = 1;
    first_block_ = true;
    state_ = State::Data;
    return response;
}

// Called for each block in either direction. A counter at 0 strikes and drops to -1, which disarms
// it: armed with 2, two blocks pass and the third fails. When both strike on the same block, the
// timeout wins.
stm32u5::SdData SdCard::data_fault() {
    SdData fault = SdData::Ok;
    if(crc_fault_after_ >= 0) {
        if(crc_fault_after_ == 0) fault = SdData::CrcError;
        crc_fault_after_--;
    }
    if(timeout_fault_after_ >= 0) {
        if(timeout_fault_after_ == 0) fault = SdData::Silent;
        timeout_fault_after_--;
    }
    return fault;
}

// A host that samples a different number of lines, or on other clock edges, than the card drives
// reads garbage, and so does one that clocks the card faster than its mode: the CRC of every line
// fails.
bool SdCard::bus_usable(const stm32u5::SdBus& bus) const {
    return bus.width == bus_width_ && bus.ddr == ddr_ && bus.clock_hz <= max_clock_hz();
}

stm32u5::SdBlockResult SdCard::send_block(uint8_t* data, uint32_t size, const stm32u5::SdBus& bus) {
    if(silent_ || state() != State::Data) return {SdData::Silent, 0};
    SdData fault = data_fault();
    if(fault == SdData::Silent) return {SdData::Silent, 0};
    // Only the first block of a transfer waits for the access time.
    sim::Time delay = first_block_ ? kReadAccessTime : 0;
    first_block_ = false;

    if(source_ == Source::Bytes) {
        if(size != bytes_size_) return {SdData::CrcError, delay};
        memcpy(data, bytes_, size);
        state_ = State::Tran;
        source_ = Source::None;
        if(switch_after_status_ >= 0) {
            // Judged while the old speed still holds: a host that already runs at 50 MHz before
            // the switch gets a CRC error in place of the status. The switch itself still happens.
            bool usable = bus_usable(bus);
            high_speed_ = switch_after_status_;
            switch_after_status_ = -1;
            if(!usable) return {SdData::CrcError, delay};
        }
    } else {
        if(size != kBlockSize) return {SdData::CrcError, delay};
        // An open-ended read has run past the last block. The card falls silent but stays in Data
        // until CMD12 fetches the error.
        if(next_block_ >= registers_.block_count) {
            pending_errors_ |= kOutOfRange;
            return {SdData::Silent, 0};
        }
        // The block counts as sent even if the bus check or an armed CRC error spoils it below, so
        // a host that wants it again must send a new read command.
        image_.read(next_block_++, data);
        if(blocks_left_ != kUntilStop && --blocks_left_ == 0) {
            state_ = State::Tran;
            source_ = Source::None;
        }
    }
    if(!bus_usable(bus)) return {SdData::CrcError, delay};
    return {fault, delay};
}

stm32u5::SdBlockResult SdCard::receive_block(const uint8_t* data, uint32_t size, const stm32u5::SdBus& bus) {
    if(silent_ || state() != State::Rcv) return {SdData::Silent, 0};
    SdData fault = data_fault();
    if(fault == SdData::Silent) return {SdData::Silent, 0};
    bool single = blocks_left_ == 1;
    // next_block_ does not move for a dropped block. A single write ends here, while an open-ended
    // one stays in Rcv, where the next block would take the same place.
    if(fault == SdData::CrcError || !bus_usable(bus) || size != kBlockSize) {
        // The card answers with a negative CRC token and drops the block.
        if(single) state_ = State::Tran;
        return {SdData::CrcError, 0};
    }
    if(next_block_ >= registers_.block_count) {
        pending_errors_ |= kOutOfRange;
        return {SdData::Silent, 0};
    }
    image_.write(next_block_++, data);
    // In an open-ended write the card stays in Rcv and the programming time is only handed to the
    // caller; a single write enters Prg, so commands see it busy as well.
    if(!single) return {SdData::Ok, kProgramBlockTime};
    state_ = State::Prg;
    after_busy_ = State::Tran;
    busy_until_ = sim::now() + kProgramSingleTime;
    return {SdData::Ok, kProgramSingleTime};
}

}  // namespace sdcard
