// The SPI controllers as masters: transmit and receive FIFOs in bytes, frames of DSIZE + 1 bits
// clocked at the kernel clock over the MBR divider, an optional frame count (TSIZE) ending in
// EOT, the TXC flag of endless transfers, overrun, status interrupts and DMA requests. Accesses
// of the data registers move as many frames as the access width packs.
//
// Rules of the part it enforces: nothing is clocked while SPE is clear or before a master
// transfer is started; frames take their bit times at the kernel clock over the MBR divider; a
// full receive FIFO overruns in full-duplex mode; TSIZE ends the transfer with EOT.
// Not modelled: the write protection of CFG1 and CFG2 while SPE is set, the slave mode, CRC,
// the TI and I2S modes, mode fault, underrun, the SS pin management beyond what the firmware
// drives itself.

#include "platform/stm32u5/spi_model.h"

#include <cstdio>
#include <cstdlib>

#include "platform/chip/irq.h"
#include "platform/chip/spi.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/byte_fifo.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

constexpr uint32_t kCR1 = 0x00, kCR2 = 0x04, kCFG1 = 0x08, kCFG2 = 0x0C, kIER = 0x10, kSR = 0x14, kIFCR = 0x18,
                   kTXDR = 0x20, kRXDR = 0x30;
constexpr uint32_t kRccBase = 0x46020C00;
constexpr uint32_t kClearable = SPI_IFCR_EOTC | SPI_IFCR_TXTFC | SPI_IFCR_UDRC | SPI_IFCR_OVRC | SPI_IFCR_CRCEC |
                                SPI_IFCR_TIFREC | SPI_IFCR_MODFC | SPI_IFCR_SUSPC;
constexpr unsigned kCommTransmitOnly = 1;

struct SpiInfo {
    const char* name;
    uint32_t base;
    unsigned irq;
    unsigned dma_rx;
    unsigned dma_tx;
    unsigned fifo_bytes;
    uint32_t clock_register;
    unsigned clock_shift;
};

constexpr SpiInfo kSpis[] = {
    {"SPI1", 0x40013000, SPI1_IRQn, 6, 7, 16, 0xE0, 20},
    {"SPI2", 0x40003800, SPI2_IRQn, 8, 9, 16, 0xE0, 16},
    {"SPI3", 0x46002000, SPI3_IRQn, 10, 11, 8, 0xE8, 3},
};

class Spi : public Block, public SpiBus {
public:
    explicit Spi(const SpiInfo& info) : Block(info.name, info.base, 0x400), info_(info) {
        popping_registers(kRXDR, 4);  // reading RXDR takes frames out of the receive FIFO
        reads_are_steady();
    }

    void reset() override {
        Block::reset();
        store(kCFG1, 0x00070007);
        configure_frames();
        stop();
        changed();
    }

    // The attached device stays across power-on: it is the board's wiring.
    void power_on() {
        frames_ = 0;
        reset();
    }

    uint32_t read(uint32_t offset) override { return offset == kRXDR ? pop_frames(4) : offset == kSR ? status() : stored(offset); }

    uint32_t read_narrow(uint32_t offset, unsigned bytes) override {
        if((offset & ~3u) == kRXDR) return pop_frames(bytes);
        return Block::read_narrow(offset, bytes);
    }

    void write(uint32_t offset, uint32_t value) override { write_narrow(offset, value, 4); }

    void write_narrow(uint32_t offset, uint32_t value, unsigned bytes) override {
        uint32_t word = offset & ~3u;
        if(word == kTXDR) {
            push_frames(value, bytes);
        } else if(word == kIFCR) {
            flags_ &= ~(value & kClearable);
        } else if(word != kSR) {
            unsigned shift = (offset & 3) * 8;
            uint32_t lanes = (bytes == 4 ? ~0u : (1u << (8 * bytes)) - 1) << shift;
            store(word, (stored(word) & ~lanes) | ((value << shift) & lanes));
            if(word == kCFG1) configure_frames();
            if(word == kCR1) write_control();
        }
        changed();
    }

    sim::Time next_change() override { return frame_end_; }

    void attach(SpiDevice* device) override { device_ = device; }
    uint32_t clock_hz() const override {
        uint32_t divider = 2u << ((stored(kCFG1) & SPI_CFG1_MBR_Msk) >> SPI_CFG1_MBR_Pos);
        if(stored(kCFG1) & SPI_CFG1_BPASS) divider = 1;
        return kernel_clock_hz() / divider;
    }
    uint64_t frames() const override { return frames_; }

    static bool tx_request(void* self) {
        Spi& spi = *static_cast<Spi*>(self);
        return (spi.stored(kCFG1) & SPI_CFG1_TXDMAEN) && (spi.stored(kCR1) & SPI_CR1_SPE) && spi.tx_room();
    }
    static bool rx_request(void* self) {
        Spi& spi = *static_cast<Spi*>(self);
        return (spi.stored(kCFG1) & SPI_CFG1_RXDMAEN) && spi.rx_.size() >= spi.frame_bytes_;
    }

private:
    uint32_t kernel_clock_hz() const {
        uint32_t selection = stored_at(kRccBase + info_.clock_register) >> info_.clock_shift;
        return clock_kernel_hz(selection & 3, false);
    }

    // The frame size, asked on every status read and frame, follows CFG1's data size.
    void configure_frames() {
        frame_bits_ = ((stored(kCFG1) & SPI_CFG1_DSIZE_Msk) >> SPI_CFG1_DSIZE_Pos) + 1;
        frame_bytes_ = (frame_bits_ + 7) / 8;
    }
    bool enabled() const { return stored(kCR1) & SPI_CR1_SPE; }
    bool tx_room() const { return tx_.size() + frame_bytes_ <= info_.fifo_bytes; }
    unsigned size() const { return stored(kCR2) & SPI_CR2_TSIZE_Msk; }
    bool receives() const { return ((stored(kCFG2) & SPI_CFG2_COMM_Msk) >> SPI_CFG2_COMM_Pos) != kCommTransmitOnly; }

    uint32_t status() const {
        size_t each = frame_bytes_, waiting = rx_.size();
        bool transmit = tx_room(), receive = waiting >= each;
        uint32_t value = flags_;
        if(transmit) value |= SPI_SR_TXP;
        if(receive) value |= SPI_SR_RXP;
        if(transmit && receive) value |= SPI_SR_DXP;
        unsigned frames = size();
        if(frames == 0 && tx_.empty() && !frame_alarm_.pending()) value |= SPI_SR_TXC;
        // Frames waiting, counted up to three (without a division).
        if(receive) {
            unsigned level = waiting >= 3 * each ? 3 : waiting >= 2 * each ? 2 : 1;
            value |= level << SPI_SR_RXPLVL_Pos;
        }
        if(frames > moved_) value |= (frames - moved_) << SPI_SR_CTSIZE_Pos;
        return value;
    }

    void push_frames(uint32_t value, unsigned bytes) {
        if(!enabled()) return;
        unsigned each = frame_bytes_;
        for(unsigned at = 0; at + each <= bytes; at += each) {
            if(!tx_room()) break;
            for(unsigned i = 0; i < each; i++) tx_.push_back(uint8_t(value >> (8 * (at + i))));
        }
        start_frame();
    }

    uint32_t pop_frames(unsigned bytes) {
        uint32_t value = 0;
        unsigned each = frame_bytes_;
        for(unsigned at = 0; at + each <= bytes && rx_.size() >= each; at += each) {
            for(unsigned i = 0; i < each; i++) {
                value |= uint32_t(rx_.front()) << (8 * (at + i));
                rx_.pop_front();
            }
        }
        changed();
        return value;
    }

    void write_control() {
        uint32_t cr1 = stored(kCR1);
        if(!(cr1 & SPI_CR1_SPE)) {
            stop();
            return;
        }
        if(cr1 & SPI_CR1_CSUSP) {
            store(kCR1, cr1 & ~(SPI_CR1_CSUSP | SPI_CR1_CSTART));
            flags_ |= SPI_SR_SUSP;
            return;
        }
        if(cr1 & SPI_CR1_CSTART) {
            if(!started_) moved_ = 0;
            started_ = true;
            start_frame();
        }
    }

    void start_frame() {
        if(frame_alarm_.pending() || !started_ || tx_.size() < frame_bytes_) return;
        uint32_t mosi = 0;
        for(unsigned i = 0; i < frame_bytes_; i++) {
            mosi |= uint32_t(tx_.front()) << (8 * i);
            tx_.pop_front();
        }
        frame_end_ = sim::now() + frame_time_.of(frame_bits_, clock_hz());
        mosi_ = mosi;
        frame_alarm_.set_at(frame_end_);
    }

    void frame_done() {
        uint32_t mosi = mosi_;
        frame_end_ = sim::kForever;
        unsigned bits = frame_bits_;
        uint32_t miso = device_ ? device_->exchange(mosi & (bits == 32 ? ~0u : (1u << bits) - 1), bits) : 0xFFFFFFFFu;
        frames_++;
        moved_++;
        if(receives()) {
            if(rx_.size() + frame_bytes_ > info_.fifo_bytes) {
                flags_ |= SPI_SR_OVR;
            } else {
                for(unsigned i = 0; i < frame_bytes_; i++) rx_.push_back(uint8_t(miso >> (8 * i)));
            }
        }
        if(size() != 0 && moved_ >= size()) {
            flags_ |= SPI_SR_EOT | SPI_SR_TXTF;
            started_ = false;
            store(kCR1, stored(kCR1) & ~SPI_CR1_CSTART);
        } else {
            start_frame();
        }
        changed();
    }

    void stop() {
        frame_alarm_.cancel();
        frame_end_ = sim::kForever;
        tx_.clear();
        rx_.clear();
        flags_ = 0;
        started_ = false;
        moved_ = 0;
        store(kCR1, stored(kCR1) & ~SPI_CR1_CSTART);
    }

    // Interrupt and DMA requests follow every change.
    void changed() {
        if(uint32_t ier = stored(kIER)) {
            uint32_t sr = status();
            bool asserted = ((ier & SPI_IER_TXPIE) && (sr & SPI_SR_TXP)) ||
                            ((ier & SPI_IER_RXPIE) && (sr & SPI_SR_RXP)) || ((ier & SPI_IER_DXPIE) && (sr & SPI_SR_DXP)) ||
                            ((ier & SPI_IER_EOTIE) && (sr & (SPI_SR_EOT | SPI_SR_SUSP | SPI_SR_TXC))) ||
                            ((ier & SPI_IER_OVRIE) && (sr & SPI_SR_OVR));
            if(asserted && enabled()) irq_request(info_.irq, true);
        }
        // The DMA hears of a request line only when it rises or falls, not at every frame or
        // write that leaves it as it was.
        bool tx = tx_request(this), rx = rx_request(this);
        if(tx == tx_requested_ && rx == rx_requested_) return;
        tx_requested_ = tx;
        rx_requested_ = rx;
        dma_requests_changed();
    }

    const SpiInfo& info_;
    SpiDevice* device_ = nullptr;
    ByteFifo<16> tx_;  // as deep as the largest controller's
    ByteFifo<16> rx_;
    uint32_t flags_ = 0;
    bool started_ = false;
    unsigned moved_ = 0;
    uint64_t frames_ = 0;
    bool tx_requested_ = false;  // the request lines as the DMA last heard of them
    bool rx_requested_ = false;
    sim::Alarm frame_alarm_{sim::method<&Spi::frame_done>, this};
    uint32_t mosi_ = 0;  // the frame on the wire
    sim::Time frame_end_ = sim::kForever;
    sim::CycleTime frame_time_;
    unsigned frame_bits_ = 8;
    unsigned frame_bytes_ = 1;
};

Spi* spis[sizeof(kSpis) / sizeof(kSpis[0])];

}  // namespace

void install_spi() {
    for(size_t i = 0; i < sizeof(kSpis) / sizeof(kSpis[0]); i++) {
        spis[i] = new Spi(kSpis[i]);
        register_block(spis[i]);
        dma_register_request(kSpis[i].dma_tx, Spi::tx_request, spis[i]);
        dma_register_request(kSpis[i].dma_rx, Spi::rx_request, spis[i]);
    }
}

void spi_power_on() {
    for(Spi* spi : spis) spi->power_on();
}

SpiBus& spi_bus(uint32_t base_address) {
    for(Spi* spi : spis) {
        if(spi->base() == base_address) return *spi;
    }
    fprintf(stderr, "twin: no SPI bus at 0x%08x\n", base_address);
    abort();
}

}  // namespace stm32u5
