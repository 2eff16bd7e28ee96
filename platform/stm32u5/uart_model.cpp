// The U(S)ARTs and the low-power UART: FIFOs of eight frames (one without FIFO mode), frames that
// take their bit times at the rate programmed from the kernel clock, prescaler and divider,
// status flags and level interrupts, DMA requests, and automatic baud-rate detection.
//
// Rules of the part it enforces:
// - BRR, PRESC and the frame and FIFO settings (CR1 M0/M1, OVER8, PCE, PS, FIFOEN; CR2 STOP;
//   CR3 RTSE, CTSE, OVRDIS) are write-protected while UE=1: such writes keep the old value, so a
//   driver that changes the speed without pausing the port keeps sending at the old rate.
// - A frame lasts its bit times at the programmed rate; a peer more than 3 % off breaks frames.
// - Disabling the port drops the transmit FIFO and clears the flags; RDR reads pop the FIFO.
// Not modelled: parity computation (parity errors only come from the peer), LIN, smartcard, IrDA,
// synchronous mode, RS485 driver enable, wake-up from stop, the FIFO thresholds and their
// interrupts (TXFT/RXFT), the receiver timeout, and the write protection of the other UE=0-only
// fields (CR2 ABRMODE, CLKEN, polarity and swap bits; CR3 DEM and the smartcard fields).

#include "platform/stm32u5/uart_model.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "platform/chip/irq.h"
#include "platform/chip/usart.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/models.h"

namespace twin {
// The scenario harness's log capture, when the harness is linked.
__attribute__((weak)) void capture(const void* data, size_t size);
}  // namespace twin

namespace stm32u5 {

namespace {

constexpr uint32_t kCR1 = 0x00, kCR2 = 0x04, kCR3 = 0x08, kBRR = 0x0C, kRQR = 0x18, kISR = 0x1C, kICR = 0x20,
                   kRDR = 0x24, kTDR = 0x28, kPRESC = 0x2C;
constexpr uint32_t kRccBase = 0x46020C00;
constexpr unsigned kPrescalers[16] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256, 256, 256, 256, 256};
// A receiver tolerates a few percent of rate difference; beyond it frames break.
constexpr double kBaudTolerance = 0.03;
constexpr uint32_t kClearable = USART_ICR_PECF | USART_ICR_FECF | USART_ICR_NECF | USART_ICR_ORECF | USART_ICR_IDLECF |
                                USART_ICR_TCCF | USART_ICR_CMCF;

// Fields the part lets software change only while UE=0, per register; all other bits are free.
struct LockedWhileEnabled {
    uint32_t offset;
    uint32_t mask;
};
constexpr LockedWhileEnabled kLockedWhileEnabled[] = {
    {kCR1, USART_CR1_M0 | USART_CR1_M1 | USART_CR1_OVER8 | USART_CR1_PCE | USART_CR1_PS | USART_CR1_FIFOEN},
    {kCR2, USART_CR2_STOP},
    {kCR3, USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_OVRDIS},
    {kBRR, 0xFFFFFFFF},
    {kPRESC, 0xFFFFFFFF},
};

struct UartInfo {
    const char* name;
    uint32_t base;
    unsigned irq;
    unsigned dma_rx;
    unsigned dma_tx;
    uint32_t clock_register;  // RCC offset of the kernel clock selection
    unsigned clock_shift;
    bool low_power;
};

constexpr UartInfo kUarts[] = {
    {"USART1", 0x40013800, USART1_IRQn, 24, 25, 0xE0, 0, false},
    {"USART2", 0x40004400, USART2_IRQn, 26, 27, 0xE0, 2, false},
    {"USART3", 0x40004800, USART3_IRQn, 28, 29, 0xE0, 4, false},
    {"UART4", 0x40004C00, UART4_IRQn, 30, 31, 0xE0, 6, false},
    {"UART5", 0x40005000, UART5_IRQn, 32, 33, 0xE0, 8, false},
    {"USART6", 0x40006400, USART6_IRQn, 121, 122, 0xE4, 16, false},
    {"LPUART1", 0x46002400, LPUART1_IRQn, 34, 35, 0xE8, 0, true},
};
constexpr size_t kUartCount = sizeof(kUarts) / sizeof(kUarts[0]);

struct LineFrame {
    uint16_t data;
    uint32_t baud;
    uint32_t errors;
};

class Uart : public Block, public UartPort {
public:
    explicit Uart(const UartInfo& info) : Block(info.name, info.base, 0x400), info_(info) {
        popping_registers(kRDR, 4);  // reading the data register takes a frame out of the FIFO
        reads_are_steady();
    }

    // A peripheral reset: the line outside goes on.
    void reset() override {
        Block::reset();
        disable();
        auto_baud_armed_ = false;
        last_rdr_ = 0;
    }

    void power_on() {
        line_.clear();
        sent_.clear();
        tx_alarm_.cancel();
        rx_alarm_.cancel();
        tx_end_ = rx_end_ = sim::kForever;
        reset();
    }

    // Registers.

    uint32_t read(uint32_t offset) override {
        if(offset == kISR) return status();
        if(offset == kRDR) {
            if(!rx_fifo_.empty()) {
                last_rdr_ = rx_fifo_.front();
                rx_fifo_.pop_front();
                changed();
            }
            return last_rdr_;
        }
        return stored(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        if(enabled()) value = keep_locked_fields(offset, value);
        switch(offset) {
        case kISR:
        case kRDR: return;
        case kTDR: transmit(uint16_t(value & 0x1FF)); break;
        case kICR: flags_ &= ~(value & kClearable); break;
        case kRQR: request(value); break;
        case kCR1: {
            bool was_enabled = stored(kCR1) & USART_CR1_UE;
            store(kCR1, value);
            if(was_enabled && !(value & USART_CR1_UE)) disable();
            break;
        }
        case kCR2:
            store(kCR2, value);
            auto_baud_armed_ = (value & USART_CR2_ABREN) && !(flags_ & USART_ISR_ABRF);
            break;
        default: store(offset, value);
        }
        changed();
    }

    sim::Time next_change() override {
        sim::Time next = tx_end_;
        return rx_end_ < next ? rx_end_ : next;
    }

    // UartPort.

    void attach(UartPeer* peer) override { peer_ = peer; }

    void send(const uint8_t* data, size_t size, uint32_t baud, uint32_t errors) override {
        if(baud == 0) baud = this->baud();
        for(size_t i = 0; i < size; i++) line_.push_back({data[i], baud, errors});
        if(!rx_alarm_.pending()) start_receiving();
        sim::note_change();  // the line is busy from now
    }

    uint32_t baud() const override {
        uint32_t cr1 = stored(kCR1);
        uint32_t brr = stored(kBRR) & 0xFFFFF;
        if(!(cr1 & USART_CR1_UE) || brr == 0) return 0;
        uint64_t clock = kernel_clock_hz() / kPrescalers[stored(kPRESC) & 0xF];
        if(info_.low_power) return uint32_t(clock * 256 / brr);
        if(cr1 & USART_CR1_OVER8) {
            uint32_t divider = (brr & 0xFFF0) | ((brr & 0x7) << 1);
            return divider ? uint32_t(2 * clock / divider) : 0;
        }
        return uint32_t(clock / (brr & 0xFFFF));
    }

    const std::string& sent() const override { return sent_; }
    size_t pending() const override { return line_.size(); }

    // DMA request lines.
    static bool tx_request(void* self) {
        Uart& u = *static_cast<Uart*>(self);
        return (u.stored(kCR3) & USART_CR3_DMAT) && u.transmitter_on() && u.tx_fifo_.size() < u.capacity();
    }
    static bool rx_request(void* self) {
        Uart& u = *static_cast<Uart*>(self);
        return (u.stored(kCR3) & USART_CR3_DMAR) && !u.rx_fifo_.empty();
    }

private:
    uint32_t keep_locked_fields(uint32_t offset, uint32_t value) const {
        for(const LockedWhileEnabled& locked : kLockedWhileEnabled) {
            if(locked.offset == offset) return (value & ~locked.mask) | (stored(offset) & locked.mask);
        }
        return value;
    }

    size_t capacity() const { return (stored(kCR1) & USART_CR1_FIFOEN) ? USART_FIFO_DEPTH : 1; }
    bool enabled() const { return stored(kCR1) & USART_CR1_UE; }
    bool transmitter_on() const { return enabled() && (stored(kCR1) & USART_CR1_TE); }
    bool receiver_on() const { return enabled() && (stored(kCR1) & USART_CR1_RE); }

    uint32_t kernel_clock_hz() const {
        uint32_t selection = stored_at(kRccBase + info_.clock_register) >> info_.clock_shift;
        return clock_kernel_hz(selection & 3, true);
    }

    unsigned data_bits() const {
        uint32_t cr1 = stored(kCR1);
        return (cr1 & USART_CR1_M1) ? 7 : (cr1 & USART_CR1_M0) ? 9 : 8;
    }

    // Frame time at `rate`: start bit, data (parity included), stop bits.
    sim::Time frame_time(uint32_t rate) const {
        static constexpr unsigned kStopHalfBits[4] = {2, 1, 4, 3};
        unsigned half_bits = 2 * (1 + data_bits()) + kStopHalfBits[(stored(kCR2) & USART_CR2_STOP_Msk) >> USART_CR2_STOP_Pos];
        return sim::Time(half_bits) * sim::kSecond / (2 * uint64_t(rate ? rate : 1));
    }

    uint32_t status() const {
        uint32_t value = flags_;
        if(tx_fifo_.size() < capacity()) value |= USART_ISR_TXE_TXFNF;
        if(tx_fifo_.empty()) value |= USART_ISR_TXFE;
        if(!rx_fifo_.empty()) value |= USART_ISR_RXNE_RXFNE;
        if(rx_fifo_.size() >= capacity()) value |= USART_ISR_RXFF;
        if(transmitter_on()) value |= USART_ISR_TEACK;
        if(receiver_on()) value |= USART_ISR_REACK;
        if(rx_alarm_.pending() && receiver_on()) value |= USART_ISR_BUSY;
        return value;
    }

    void transmit(uint16_t data) {
        if(!transmitter_on()) return;
        if(tx_fifo_.size() < capacity()) tx_fifo_.push_back(data);
        flags_ &= ~USART_ISR_TC;
        start_transmitting();
    }

    void start_transmitting() {
        if(tx_alarm_.pending() || tx_fifo_.empty() || !transmitter_on()) return;
        uint16_t data = tx_fifo_.front();
        tx_fifo_.pop_front();
        uint32_t rate = baud();
        tx_end_ = sim::now() + frame_time(rate);
        tx_data_ = data;
        tx_rate_ = rate;
        tx_alarm_.set_at(tx_end_);
    }

    void transmitted() {
        uint16_t data = tx_data_;
        uint32_t rate = tx_rate_;
        tx_end_ = sim::kForever;
        uint16_t masked = data & uint16_t((1u << data_bits()) - 1);
        sent_.push_back(char(masked));
        if(peer_) peer_->on_frame(masked, rate);
        start_transmitting();
        if(!tx_alarm_.pending() && tx_fifo_.empty()) flags_ |= USART_ISR_TC;
        changed();
    }

    void start_receiving() {
        if(line_.empty()) return;
        rx_end_ = sim::now() + frame_time(line_.front().baud);
        rx_alarm_.set_at(rx_end_);
    }

    void received() {
        rx_end_ = sim::kForever;
        LineFrame frame = line_.front();
        line_.pop_front();
        if(receiver_on()) accept(frame);
        start_receiving();
        changed();
    }

    static bool auto_baud_pattern(unsigned mode, uint16_t data) {
        switch(mode) {
        case 0: return data & 1;              // start bit: the first data bit is 1
        case 1: return (data & 3) == 1;       // falling edge: 1 then 0
        case 2: return (data & 0xFF) == 0x7F;
        default: return (data & 0xFF) == 0x55;
        }
    }

    void accept(LineFrame frame) {
        if(auto_baud_armed_) {
            auto_baud_armed_ = false;
            unsigned mode = (stored(kCR2) & USART_CR2_ABRMODE_Msk) >> USART_CR2_ABRMODE_Pos;
            flags_ |= USART_ISR_ABRF;
            if(!auto_baud_pattern(mode, frame.data) || frame.errors) {
                flags_ |= USART_ISR_ABRE;
                return;
            }
            set_rate(frame.baud);
        }
        uint32_t rate = baud();
        uint32_t errors = frame.errors;
        uint16_t data = frame.data;
        if(rate == 0 || (frame.baud > rate ? frame.baud - rate : rate - frame.baud) > kBaudTolerance * rate) {
            errors |= UartLineErrorFraming;
            data = uint16_t((data * 0x5B + 0x21) & 0xFF);
        }
        if(rx_fifo_.size() >= capacity()) {
            if(!(stored(kCR3) & USART_CR3_OVRDIS)) flags_ |= USART_ISR_ORE;
            return;
        }
        rx_fifo_.push_back(data & uint16_t((1u << data_bits()) - 1));
        if(errors & UartLineErrorFraming) flags_ |= USART_ISR_FE;
        if(errors & UartLineErrorNoise) flags_ |= USART_ISR_NE;
        if(errors & UartLineErrorParity) flags_ |= USART_ISR_PE;
    }

    // The divider for a measured rate, as the detection hardware writes it.
    void set_rate(uint32_t rate) {
        uint64_t clock = kernel_clock_hz() / kPrescalers[stored(kPRESC) & 0xF];
        uint32_t divider = uint32_t((clock + rate / 2) / rate);
        if(stored(kCR1) & USART_CR1_OVER8) {
            divider = uint32_t((2 * clock + rate / 2) / rate);
            divider = (divider & 0xFFF0) | ((divider & 0xF) >> 1);
        }
        store(kBRR, divider);
    }

    void request(uint32_t value) {
        if(value & USART_RQR_RXFRQ) rx_fifo_.clear();
        if(value & USART_RQR_TXFRQ) tx_fifo_.clear();
        if(value & USART_RQR_ABRRQ) {
            flags_ &= ~(USART_ISR_ABRF | USART_ISR_ABRE);
            auto_baud_armed_ = stored(kCR2) & USART_CR2_ABREN;
        }
    }

    // Switching the port off drops what it was sending and every flag.
    void disable() {
        tx_alarm_.cancel();
        tx_end_ = sim::kForever;
        tx_fifo_.clear();
        rx_fifo_.clear();
        flags_ = USART_ISR_TC;
    }

    // Interrupt and DMA requests follow every change.
    void changed() {
        uint32_t cr1 = stored(kCR1), cr3 = stored(kCR3), isr = status();
        bool asserted = ((cr1 & USART_CR1_TXEIE_TXFNFIE) && (isr & USART_ISR_TXE_TXFNF)) ||
                        ((cr1 & USART_CR1_TCIE) && (isr & USART_ISR_TC)) ||
                        ((cr1 & USART_CR1_RXNEIE_RXFNEIE) && (isr & (USART_ISR_RXNE_RXFNE | USART_ISR_ORE))) ||
                        ((cr3 & USART_CR3_EIE) && (isr & (USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE))) ||
                        ((cr1 & USART_CR1_PEIE) && (isr & USART_ISR_PE)) ||
                        ((cr1 & USART_CR1_TXFEIE) && (isr & USART_ISR_TXFE)) ||
                        ((cr1 & USART_CR1_RXFFIE) && (isr & USART_ISR_RXFF));
        if(asserted && enabled()) irq_request(info_.irq, true);
        dma_requests_changed();
    }

    const UartInfo& info_;
    UartPeer* peer_ = nullptr;
    std::deque<uint16_t> tx_fifo_;
    std::deque<uint16_t> rx_fifo_;
    std::deque<LineFrame> line_;
    uint32_t flags_ = USART_ISR_TC;
    bool auto_baud_armed_ = false;
    sim::Alarm tx_alarm_{sim::method<&Uart::transmitted>, this};
    sim::Alarm rx_alarm_{sim::method<&Uart::received>, this};
    uint16_t tx_data_ = 0;  // the frame on the wire
    uint32_t tx_rate_ = 0;
    sim::Time tx_end_ = sim::kForever;
    sim::Time rx_end_ = sim::kForever;
    uint16_t last_rdr_ = 0;
    std::string sent_;
};

// USART6 carries the log: its default listener keeps every byte in the run's captured log.
class LogPeer : public UartPeer {
public:
    void on_frame(uint16_t data, uint32_t) override {
        char byte = char(data);
        if(twin::capture) twin::capture(&byte, 1);
        if(echo) fputc(byte, stdout);
    }
    bool echo = false;
};

struct Uarts {
    Uart* ports[kUartCount];
    LogPeer log_peer;
};
Uarts* uarts = nullptr;

}  // namespace

void install_uart() {
    uarts = new Uarts();
    for(size_t i = 0; i < kUartCount; i++) {
        Uart* uart = new Uart(kUarts[i]);
        uarts->ports[i] = uart;
        register_block(uart);
        if(kUarts[i].base == 0x40006400) uart->attach(&uarts->log_peer);
        dma_register_request(kUarts[i].dma_tx, Uart::tx_request, uart);
        dma_register_request(kUarts[i].dma_rx, Uart::rx_request, uart);
    }
}

// Attached peers stay across power-on: they are the board's wiring.
void uart_power_on() {
    for(Uart* uart : uarts->ports) uart->power_on();
}

UartPort& uart_port(uint32_t base_address) {
    for(Uart* uart : uarts->ports) {
        if(uart->base() == base_address) return *uart;
    }
    fprintf(stderr, "twin: no serial port at 0x%08x\n", base_address);
    abort();
}

void uart_log_echo_to_stdout(bool echo) {
    uarts->log_peer.echo = echo;
}

}  // namespace stm32u5
