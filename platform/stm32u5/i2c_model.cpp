// The I2C controllers as bus masters: START with the address phase, bytes moved through TXDR and
// RXDR with clock stretching, NBYTES counts with RELOAD and AUTOEND, STOP, NACK handling; every
// phase takes its bit times at the rate the timing register gives.
//
// Rules of the part it enforces: nothing moves while PE is clear, and clearing PE aborts a
// transfer; every bit takes the time the timing register gives; an address or byte that no
// device acknowledges sets NACKF and ends with a STOP under AUTOEND; NBYTES, RELOAD and AUTOEND
// decide TC, TCR and the STOP as on the part.
// Not modelled: the slave mode, SMBus (PEC, alerts, timeouts), arbitration loss with another
// master, the analog and digital filters, the write protection of TIMINGR and the filter bits
// while PE is set.

#include "platform/stm32u5/i2c_model.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/chip/i2c.h"
#include "platform/chip/irq.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

// Register offsets within an I2C block; kRccBase below is the clock controller, where each bus has
// its kernel clock selection.
constexpr uint32_t kCR1 = 0x00, kCR2 = 0x04, kTIMINGR = 0x10, kISR = 0x18, kICR = 0x1C, kRXDR = 0x24, kTXDR = 0x28;
constexpr uint32_t kRccBase = 0x46020C00;
constexpr unsigned kAddressBits = 1 + 9;  // start condition and the address byte with its acknowledge
// Eight data bits and their acknowledge.
constexpr unsigned kByteBits = 9;
constexpr unsigned kStopBits = 1;
// These flags have the same bit positions in ICR and ISR, so a value written to ICR masks flags_
// directly. TC and TCR are not among them: they go with a START, a new count or the end of a STOP.
constexpr uint32_t kClearable = I2C_ICR_ADDRCF | I2C_ICR_NACKCF | I2C_ICR_STOPCF | I2C_ICR_BERRCF | I2C_ICR_ARLOCF |
                                I2C_ICR_OVRCF | I2C_ICR_PECCF | I2C_ICR_TIMOUTCF | I2C_ICR_ALERTCF;

struct I2cInfo {
    const char* name;
    uint32_t base;
    unsigned event_irq;
    unsigned error_irq;
    unsigned dma_rx;
    unsigned dma_tx;
    // Offset from kRccBase of the register holding the 2-bit kernel clock selection, which starts
    // at bit clock_shift.
    uint32_t clock_register;
    unsigned clock_shift;
};

constexpr I2cInfo kBuses[] = {
    {"I2C1", 0x40005400, I2C1_EV_IRQn, I2C1_ER_IRQn, 12, 13, 0xE0, 10},
    {"I2C2", 0x40005800, I2C2_EV_IRQn, I2C2_ER_IRQn, 15, 16, 0xE0, 12},
    {"I2C3", 0x46002800, I2C3_EV_IRQn, I2C3_ER_IRQn, 18, 19, 0xE8, 6},
    {"I2C4", 0x40008400, I2C4_EV_IRQn, I2C4_ER_IRQn, 21, 22, 0xE0, 14},
};

// What occupies the wire now. None means an idle bus or, inside a transfer, a clock held until the
// firmware acts.
enum class Phase { None, Address, Byte, Stop };

// Register accesses start a phase, schedule() sets its end as a simulation event, and phase_done()
// settles the result and may start the next phase. Only one phase runs at a time.
class I2c : public Block, public I2cBus {
public:
    explicit I2c(const I2cInfo& info) : Block(info.name, info.base, 0x400), info_(info) {
        popping_registers(kRXDR, 4);  // reading RXDR takes the byte: equal bytes in a row are no poll
    }

    void reset() override {
        Block::reset();
        abort_transfer();
    }

    // Attached devices stay across power-on: they are the board's wiring.
    void power_on() {
        // reset() alone leaves a stuck bus stuck.
        stuck_ = false;
        reset();
    }

    uint32_t read(uint32_t offset) override {
        if(offset == kISR) return status();
        if(offset == kRXDR) {
            if(!rxdr_full_) return stored(kRXDR);
            rxdr_full_ = false;
            // A read transfer holds the clock while RXDR is full, so taking the byte starts the
            // next one. shift() only schedules it, so the value returned below is still the byte
            // just taken.
            if(direction_read_ && moved_ < count_ && phase_ == Phase::None && active_) shift();
            changed();
            return stored(kRXDR);
        }
        return stored(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case kISR:
            // Writing TXE flushes a byte still waiting in TXDR.
            if(value & I2C_ISR_TXE) txdr_full_ = false;
            break;
        case kICR: flags_ &= ~(value & kClearable); break;
        case kRXDR: break;
        case kTXDR:
            // Outside a write transfer, or while TXDR is full, the byte is dropped.
            if(active_ && !direction_read_ && !txdr_full_) {
                store(kTXDR, value & 0xFF);
                txdr_full_ = true;
                // With no phase running the clock was held for this byte, so it goes out now.
                // During a phase it waits in TXDR for address_done() or byte_done() to pick it up.
                if(phase_ == Phase::None && !(flags_ & (I2C_ISR_TC | I2C_ISR_TCR))) shift();
            }
            break;
        case kCR1: {
            bool was_on = stored(kCR1) & I2C_CR1_PE;
            store(kCR1, value);
            if(was_on && !(value & I2C_CR1_PE)) abort_transfer();
            break;
        }
        case kCR2: write_control(value); break;
        default: store(offset, value);
        }
        // Enabling an interrupt or DMA bit must also act on a flag that is already set.
        changed();
    }

    sim::Time next_change() override { return phase_end_; }

    // I2cBus.
    void attach(uint8_t address7, I2cDevice* device) override { devices_[address7] = device; }
    void detach(uint8_t address7) override { devices_.erase(address7); }
    // Looked at only by begin_start(), so a transfer already under way goes on.
    void set_stuck(bool stuck) override { stuck_ = stuck; }
    uint32_t clock_hz() const override {
        uint32_t timing = stored(kTIMINGR);
        uint64_t prescaler = ((timing >> 28) & 0xF) + 1;
        // Low and high times each count one more than their field, as does the prescaler. Fields
        // 79 and 79 with prescaler field 0 give 160 cycles, so a 16 MHz kernel clock makes 100
        // kHz.
        uint64_t cycles = ((timing & 0xFF) + 1 + ((timing >> 8) & 0xFF) + 1) * prescaler;
        return uint32_t(kernel_clock_hz() / cycles);
    }

    static bool tx_request(void* self) {
        I2c& bus = *static_cast<I2c*>(self);
        // TXIS rather than TXE, so that DMA is not asked for bytes beyond the count.
        return (bus.stored(kCR1) & I2C_CR1_TXDMAEN) && (bus.status() & I2C_ISR_TXIS);
    }
    static bool rx_request(void* self) {
        I2c& bus = *static_cast<I2c*>(self);
        return (bus.stored(kCR1) & I2C_CR1_RXDMAEN) && bus.rxdr_full_;
    }

    const I2cInfo& info() const { return info_; }

private:
    uint32_t kernel_clock_hz() const {
        uint32_t selection = stored_at(kRccBase + info_.clock_register) >> info_.clock_shift;
        return clock_kernel_hz(selection & 3, false);
    }

    sim::Time bits(unsigned count) const {
        // The rate rounds down to 0 when the kernel clock is slower than the cycle count, hence
        // the guard. At 100 kHz, nine bits take 90 microseconds.
        uint32_t hz = clock_hz();
        return sim::Time(count) * sim::kSecond / (hz ? hz : 1);
    }

    uint32_t status() const {
        uint32_t value = flags_;
        if(!txdr_full_) value |= I2C_ISR_TXE;
        // loaded_ counts bytes taken out of TXDR. With a count of 2, TXIS asks for the second byte
        // while the first is on the wire; once that is taken too, TXE is set but TXIS stays clear.
        if(active_ && !direction_read_ && !txdr_full_ && loaded_ < count_ && phase_ != Phase::Address &&
           !(flags_ & (I2C_ISR_NACKF | I2C_ISR_TC | I2C_ISR_TCR)) && addressed_)
            value |= I2C_ISR_TXIS;
        if(rxdr_full_) value |= I2C_ISR_RXNE;
        if(busy_) value |= I2C_ISR_BUSY;
        if(direction_read_ && active_) value |= I2C_ISR_DIR;
        return value;
    }

    unsigned nbytes() const { return (stored(kCR2) & I2C_CR2_NBYTES_Msk) >> I2C_CR2_NBYTES_Pos; }

    void write_control(uint32_t value) {
        if(!(stored(kCR1) & I2C_CR1_PE)) return;
        // START and STOP are commands, not settings. START is put back below because it reads as 1
        // until the address phase ends.
        store(kCR2, value & ~(I2C_CR2_START | I2C_CR2_STOP));
        if(value & I2C_CR2_START) {
            store(kCR2, stored(kCR2) | I2C_CR2_START);
            begin_start();
        } else if((value & I2C_CR2_STOP) && active_) {
            begin_stop();
        } else if((flags_ & I2C_ISR_TCR) && nbytes() != 0) {
            // A new count after a reload.
            flags_ &= ~I2C_ISR_TCR;
            // The counters restart with each chunk: 300 bytes go as 255 with RELOAD, then 45 after
            // TCR.
            count_ = nbytes();
            loaded_ = moved_ = 0;
            if(direction_read_) shift();
        }
    }

    // Callers check that no phase is running; a second event would overwrite event_ and the first
    // could no longer be cancelled.
    void schedule(Phase phase, sim::Time duration) {
        phase_ = phase;
        phase_end_ = sim::now() + duration;
        event_ = sim::schedule_at(phase_end_, [this] { phase_done(); });
    }

    void begin_start() {
        if(phase_ != Phase::None) return;
        // After TC the transfer is still open, so this is a repeated start: the device gets
        // start() again without a stop() between.
        flags_ &= ~(I2C_ISR_TC | I2C_ISR_TCR);
        // No event is scheduled, so the firmware sees BUSY but no completion flag. Clearing PE
        // drops BUSY again.
        if(stuck_) {
            busy_ = true;
            return;
        }
        busy_ = true;
        active_ = true;
        addressed_ = false;
        direction_read_ = stored(kCR2) & I2C_CR2_RD_WRN;
        count_ = nbytes();
        loaded_ = moved_ = 0;
        schedule(Phase::Address, bits(kAddressBits));
    }

    void begin_stop() {
        if(phase_ != Phase::None) return;
        schedule(Phase::Stop, bits(kStopBits));
    }

    // Moves the next byte over the wire.
    void shift() {
        if(phase_ != Phase::None) return;
        if(!direction_read_) {
            // Clock stretching: nothing is scheduled until a write to TXDR calls shift() again.
            if(!txdr_full_) return;
            // The copy frees TXDR, so the firmware can supply the next byte while this one is on
            // the wire.
            shifting_ = uint8_t(stored(kTXDR));
            txdr_full_ = false;
            loaded_++;
        } else if(rxdr_full_) {
            return;
        }
        schedule(Phase::Byte, bits(kByteBits));
    }

    void phase_done() {
        Phase phase = phase_;
        // Cleared before the handlers run, because begin_stop() and shift() refuse to start while
        // a phase is set.
        phase_ = Phase::None;
        phase_end_ = sim::kForever;
        event_ = 0;
        switch(phase) {
        case Phase::Address: address_done(); break;
        case Phase::Byte: byte_done(); break;
        case Phase::Stop: stop_done(); break;
        case Phase::None: break;
        }
        changed();
    }

    void address_done() {
        store(kCR2, stored(kCR2) & ~I2C_CR2_START);
        // SADD holds a 7-bit address in bits 1 to 7: 0xD4 means device 0x6A. A 10-bit address
        // matches no device and is not acknowledged.
        uint8_t address7 = uint8_t((stored(kCR2) & I2C_CR2_SADD_Msk) >> 1) & 0x7F;
        auto found = (stored(kCR2) & I2C_CR2_ADD10) ? devices_.end() : devices_.find(address7);
        device_ = found == devices_.end() ? nullptr : found->second;
        if(!device_ || !device_->start(direction_read_)) {
            nack();
            return;
        }
        addressed_ = true;
        // A zero count only probes the address: under AUTOEND a present device gives STOPF without
        // NACKF.
        if(count_ == 0) {
            end_of_count();
        } else if(direction_read_) {
            shift();
        } else if(txdr_full_) {
            shift();
        }
    }

    void byte_done() {
        if(direction_read_) {
            store(kRXDR, device_->read());
            rxdr_full_ = true;
            moved_++;
            loaded_++;
            // Otherwise the next byte waits until RXDR is read, so a received byte is not
            // overwritten.
            if(moved_ == count_) end_of_count();
            return;
        }
        if(!device_->write(shifting_)) {
            nack();
            return;
        }
        moved_++;
        if(moved_ == count_) {
            end_of_count();
        } else {
            shift();
        }
    }

    void end_of_count() {
        uint32_t control = stored(kCR2);
        // RELOAD wins over AUTOEND. TCR and TC both leave the transfer open with the clock held,
        // TCR for a new count, TC for a START or STOP.
        if(control & I2C_CR2_RELOAD) {
            flags_ |= I2C_ISR_TCR;
        } else if(control & I2C_CR2_AUTOEND) {
            begin_stop();
        } else {
            flags_ |= I2C_ISR_TC;
        }
    }

    // Without an acknowledge the master ends the transfer with a stop.
    void nack() {
        flags_ |= I2C_ISR_NACKF;
        // A byte left here would go out in the next write transfer.
        txdr_full_ = false;
        begin_stop();
    }

    // rxdr_full_ stays set, since under AUTOEND the STOP can finish before the firmware reads the
    // last byte.
    void stop_done() {
        if(device_) device_->stop();
        device_ = nullptr;
        flags_ |= I2C_ISR_STOPF;
        flags_ &= ~(I2C_ISR_TC | I2C_ISR_TCR);
        busy_ = active_ = addressed_ = false;
    }

    void abort_transfer() {
        // Otherwise phase_done() would later run on a transfer that no longer exists.
        if(event_) sim::cancel(event_);
        event_ = 0;
        phase_ = Phase::None;
        phase_end_ = sim::kForever;
        if(device_) device_->stop();
        device_ = nullptr;
        flags_ = 0;
        busy_ = active_ = addressed_ = false;
        txdr_full_ = rxdr_full_ = false;
    }

    void changed() {
        uint32_t cr1 = stored(kCR1), isr = status();
        bool event = ((cr1 & I2C_CR1_TXIE) && (isr & I2C_ISR_TXIS)) || ((cr1 & I2C_CR1_RXIE) && (isr & I2C_ISR_RXNE)) ||
                     ((cr1 & I2C_CR1_NACKIE) && (isr & I2C_ISR_NACKF)) ||
                     ((cr1 & I2C_CR1_STOPIE) && (isr & I2C_ISR_STOPF)) ||
                     ((cr1 & I2C_CR1_TCIE) && (isr & (I2C_ISR_TC | I2C_ISR_TCR)));
        // The request is only raised here. A flag left set with its interrupt enabled raises it
        // again at the next change.
        if(event && (cr1 & I2C_CR1_PE)) irq_request(info_.event_irq, true);
        dma_requests_changed();
    }

    const I2cInfo& info_;
    std::map<uint8_t, I2cDevice*> devices_;
    I2cDevice* device_ = nullptr;
    bool stuck_ = false;
    // Holds only the latched flags NACKF, STOPF, TC and TCR; status() derives the others.
    uint32_t flags_ = 0;
    // busy_ without active_ is a START on a stuck bus.
    bool busy_ = false, active_ = false, addressed_ = false, direction_read_ = false;
    bool txdr_full_ = false, rxdr_full_ = false;
    // Bytes in the current chunk, bytes loaded for sending or received, and bytes completed.
    unsigned count_ = 0, loaded_ = 0, moved_ = 0;
    uint8_t shifting_ = 0;
    Phase phase_ = Phase::None;
    sim::Time phase_end_ = sim::kForever;
    sim::EventId event_ = 0;
};

I2c* buses[sizeof(kBuses) / sizeof(kBuses[0])];

}  // namespace

void install_i2c() {
    for(size_t i = 0; i < sizeof(kBuses) / sizeof(kBuses[0]); i++) {
        buses[i] = new I2c(kBuses[i]);
        register_block(buses[i]);
        dma_register_request(kBuses[i].dma_tx, I2c::tx_request, buses[i]);
        dma_register_request(kBuses[i].dma_rx, I2c::rx_request, buses[i]);
    }
}

void i2c_power_on() {
    for(I2c* bus : buses) bus->power_on();
}

// Needs install_i2c() first. An unknown address ends the process, so callers need no check.
I2cBus& i2c_bus(uint32_t base_address) {
    for(I2c* bus : buses) {
        if(bus->base() == base_address) return *bus;
    }
    fprintf(stderr, "twin: no I2C bus at 0x%08x\n", base_address);
    abort();
}

}  // namespace stm32u5
