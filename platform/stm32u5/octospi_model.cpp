// OCTOSPI1 as the matrix link uses it: indirect write mode with data only, on one, two, four or
// eight lines, clocked at the kernel clock over DCR2's prescaler.
//
// Enforced: bytes reach the wire only with the block enabled, indirect write mode (FMODE 0), no
// instruction, address or alternate phase, the bus clock on, the kernel clock on the system clock
// (OCTOSPISEL 0), the I/O manager's port 1 clock enabled and the clock and data pins in alternate
// function 10; configuration registers ignore writes while BUSY; the FIFO drains at four bytes'
// worth of clock cycles per byte on two lines; FTF and the DMA request follow the FIFO's free
// space against FTHRES. Left out: reads, memory-mapped and status-polling modes, DQS, chip
// select timing. A DMA burst into a full FIFO is accepted, as the stalled bus would accept it
// once room frees up; the wire sees each byte when it enters the FIFO.

#include "platform/stm32u5/octospi_model.h"

#include <algorithm>
#include <map>

#include "platform/chip/octospi.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/gpio_model.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

constexpr uint32_t kCR = 0x00, kDCR1 = 0x08, kDCR2 = 0x0C, kSR = 0x20, kFCR = 0x24, kDLR = 0x40, kDR = 0x50,
                   kCCR = 0x100, kWCCR = 0x180;
constexpr uint32_t kRccBase = 0x46020C00, kRccAhb2Enr2 = 0x90, kRccCcipr2 = 0xE4;
constexpr uint32_t kOctospimBase = 0x420C4000, kOctospimPort1 = 0x04;
constexpr unsigned kFifoBytes = 32;
constexpr unsigned kRequest = 40;
constexpr unsigned kPortB = 1;
constexpr unsigned kPins[] = {0, 1, 10};
constexpr unsigned kAlternate = 10;

class Octospi : public Block {
public:
    Octospi() : Block("OCTOSPI1", 0x420D1400, 0x400) {}

    void reset() override {
        Block::reset();
        wake_alarm_.cancel();
        busy_until_ = 0;
        flags_ = 0;
        store(kDCR1, 0);
        tell_dma_of_change();
    }

    void power_on() {
        lost_ = 0;
        sent_ = 0;
        corruptions_.clear();
        reset();
    }

    uint32_t read(uint32_t offset) override { return offset == kSR ? status() : stored(offset); }

    void write(uint32_t offset, uint32_t value) override { write_narrow(offset, value, 4); }

    void write_narrow(uint32_t offset, uint32_t value, unsigned bytes) override {
        uint32_t word = offset & ~3u;
        if(word == kDR) {
            push(value, bytes);
        } else if(word == kFCR) {
            flags_ &= ~(value & (OCTOSPI_FCR_CTEF | OCTOSPI_FCR_CTCF | OCTOSPI_FCR_CSMF | OCTOSPI_FCR_CTOF));
        } else if(word == kSR) {
            return;
        } else {
            bool configuration = word == kDCR1 || word == kDCR2 || word == kDLR || word == kCCR || word == kWCCR;
            if(configuration && level() > 0) return;
            unsigned shift = (offset & 3) * 8;
            uint32_t lanes = (bytes == 4 ? ~0u : (1u << (8 * bytes)) - 1) << shift;
            store(word, (stored(word) & ~lanes) | ((value << shift) & lanes));
            if(word == kCR && (value & OCTOSPI_CR_ABORT)) abort_transfer();
        }
        tell_dma_of_change();
    }

    sim::Time next_change() override { return level() > 0 ? busy_until_ : sim::kForever; }

    void attach(DualLineDevice* device) { device_ = device; }
    uint64_t lost() const { return lost_; }
    uint64_t sent() const { return sent_; }
    void corrupt(uint64_t index, uint8_t mask) { corruptions_[index] ^= mask; }

    static bool request(void* self) {
        Octospi& o = *static_cast<Octospi*>(self);
        uint32_t cr = o.stored(kCR);
        if(!(cr & OCTOSPI_CR_EN) || !(cr & OCTOSPI_CR_DMAEN) || (cr & OCTOSPI_CR_FMODE_Msk)) return false;
        return o.free_bytes() >= o.threshold();
    }

private:
    uint32_t kernel_hz() const {
        uint32_t selection = (stored_at(kRccBase + kRccCcipr2) >> 20) & 3;
        return selection == 0 ? clock_sysclk_hz() : 0;
    }
    uint32_t clock_hz() const { return kernel_hz() / ((stored(kDCR2) & OCTOSPI_DCR2_PRESCALER_Msk) + 1); }
    unsigned lines() const {
        static constexpr unsigned kLines[] = {0, 1, 2, 4, 8, 0, 0, 0};
        return kLines[(stored(kCCR) & OCTOSPI_CCR_DMODE_Msk) >> OCTOSPI_CCR_DMODE_Pos];
    }
    sim::Time byte_time() const {
        uint32_t hz = clock_hz();
        unsigned wires = lines();
        return hz && wires ? byte_time_.of(8 / wires, hz) : 0;
    }
    // Bytes still in the FIFO, at the pace they were queued with.
    unsigned level() const {
        sim::Time now = sim::now(), each = queued_byte_time_;
        if(busy_until_ <= now || each == 0) return 0;
        return unsigned((busy_until_ - now + each - 1) / each);
    }
    // Each asks for the level once: it costs a division, and the DMA asks for every beat.
    unsigned free_bytes() const {
        unsigned fill = level();
        return fill >= kFifoBytes ? 0 : kFifoBytes - fill;
    }
    unsigned threshold() const { return ((stored(kCR) & OCTOSPI_CR_FTHRES_Msk) >> OCTOSPI_CR_FTHRES_Pos) + 1; }

    uint32_t status() const {
        uint32_t value = flags_;
        unsigned fill = std::min(level(), kFifoBytes);
        if(kFifoBytes - fill >= threshold()) value |= OCTOSPI_SR_FTF;
        if(fill > 0) value |= OCTOSPI_SR_BUSY;
        value |= fill << OCTOSPI_SR_FLEVEL_Pos;
        return value;
    }

    bool wire_ready() const {
        uint32_t cr = stored(kCR), ccr = stored(kCCR);
        if(!(cr & OCTOSPI_CR_EN) || (cr & OCTOSPI_CR_FMODE_Msk)) return false;
        if(ccr & (OCTOSPI_CCR_IMODE_Msk | OCTOSPI_CCR_ADMODE_Msk | OCTOSPI_CCR_ABMODE_Msk)) return false;
        if(!(stored_at(kRccBase + kRccAhb2Enr2) & (1u << 4))) return false;
        if(!(stored_at(kOctospimBase + kOctospimPort1) & 1u)) return false;
        if(byte_time() == 0) return false;
        for(unsigned pin : kPins) {
            if(gpio_mode(kPortB, pin) != 2 || gpio_alternate(kPortB, pin) != kAlternate) return false;
        }
        return true;
    }

    // The bytes of one access to DR, lowest first.
    void push(uint32_t value, unsigned count) {
        if(!wire_ready()) {
            lost_ += count;
            return;
        }
        sim::Time now = sim::now();
        if(busy_until_ <= now) {
            busy_until_ = now;
            queued_byte_time_ = byte_time();
            queued_clock_hz_ = clock_hz();
        }
        busy_until_ += queued_byte_time_ * count;
        uint8_t bytes[4];
        for(unsigned i = 0; i < count; i++) bytes[i] = uint8_t(value >> (8 * i));
        if(!corruptions_.empty()) {
            for(unsigned i = 0; i < count; i++) {
                auto noise = corruptions_.find(sent_ + i);
                if(noise == corruptions_.end()) continue;
                bytes[i] ^= noise->second;
                corruptions_.erase(noise);
            }
        }
        sent_ += count;
        if(device_) device_->dual_line_bytes(bytes, count, queued_clock_hz_);
        schedule_wake();
    }

    // The DMA hears of the request line when it rises or falls: a write into a FIFO that keeps
    // room leaves it as it was.
    void tell_dma_of_change() {
        bool now = request(this);
        if(now == requested_) return;
        requested_ = now;
        dma_requests_changed();
    }

    // Wakes when the DMA request comes back (the FIFO falls below its threshold again) and when
    // the FIFO has drained.
    void schedule_wake() {
        if(wake_alarm_.pending()) return;
        sim::Time each = queued_byte_time_;
        sim::Time span = sim::Time(kFifoBytes - threshold()) * each;
        sim::Time room_at = busy_until_ > span ? busy_until_ - span : 0;
        sim::Time when = room_at > sim::now() ? room_at : busy_until_;
        wake_alarm_.set_at(when);
    }

    void wake() {
        requested_ = request(this);
        dma_requests_changed();
        if(level() == 0) {
            if(device_) device_->dual_line_idle();
        } else {
            schedule_wake();
        }
    }

    void abort_transfer() {
        busy_until_ = 0;
        store(kCR, stored(kCR) & ~OCTOSPI_CR_ABORT);
        if(device_) device_->dual_line_idle();
    }

    DualLineDevice* device_ = nullptr;
    sim::Time busy_until_ = 0;
    // Configuration writes wait for an empty FIFO, so one pace holds for everything queued.
    sim::Time queued_byte_time_ = 0;
    mutable sim::CycleTime byte_time_;
    uint32_t queued_clock_hz_ = 0;
    uint32_t flags_ = 0;
    bool requested_ = false;  // the request line as the DMA last heard of it
    uint64_t lost_ = 0;
    uint64_t sent_ = 0;
    std::map<uint64_t, uint8_t> corruptions_;
    sim::Alarm wake_alarm_{sim::method<&Octospi::wake>, this};
};

Octospi* octospi = nullptr;

}  // namespace

void install_octospi() {
    octospi = new Octospi();
    register_block(octospi);
    dma_register_request(kRequest, Octospi::request, octospi);
}

void octospi_power_on() {
    octospi->power_on();
}

void octospi_attach(DualLineDevice* device) {
    octospi->attach(device);
}

uint64_t octospi_bytes_lost() {
    return octospi->lost();
}

uint64_t octospi_bytes_sent() {
    return octospi->sent();
}

void octospi_corrupt(uint64_t index, uint8_t mask) {
    octospi->corrupt(index, mask);
}

}  // namespace stm32u5
