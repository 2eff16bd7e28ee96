// UCPD1: Type-C detection, the Power Delivery physical layer and its DMA requests.
//
// Enforced: nothing moves unless UCPDEN is set; a CC line's detector reports its voltage state
// only while the line is enabled (CCENABLE) and its detector not paused (CCxTCDIS), with a
// TYPECEVTx event on every change it reports; reception needs PHYRXEN and the ordered set
// enabled in RXORDSETEN, and only the line PHYCCSEL selects; bytes arrive one per 10 bit times
// and a byte not read before the next one is an overrun (RXOVR); a broken CRC ends in RXERR;
// transmission takes TX_PAYSZR bytes through TXDR (TXIS or the DMA request) and the wire time
// of the message before TXMSGSENT; a transmit started without TX_ORDSETR = SOP is discarded.
// Left out: fast role swap, VCONN, BIST, the analog filters, SOP'/SOP'' and extended ordered
// sets, and transmit underrun timing.

#include "platform/stm32u5/ucpd_model.h"

#include <algorithm>
#include <map>
#include <memory>

#include "platform/chip/irq.h"
#include "platform/chip/ucpd.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

constexpr uint32_t kCFG1 = 0x00, kCR = 0x0C, kIMR = 0x10, kSR = 0x14, kICR = 0x18, kTX_ORDSETR = 0x1C,
                   kTX_PAYSZR = 0x20, kTXDR = 0x24, kRX_ORDSETR = 0x28, kRX_PAYSZR = 0x2C, kRXDR = 0x30;
constexpr unsigned kDmaRx = 111, kDmaTx = 112;
constexpr uint32_t kSopOrderedSet = 0x8E318;
constexpr sim::Time kBit = sim::kSecond / 300000;
constexpr sim::Time kDebounce = 120 * sim::kMicrosecond;
constexpr uint32_t kClearable = UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGSENT | UCPD_SR_TXMSGABT | UCPD_SR_HRSTDISC |
                                UCPD_SR_HRSTSENT | UCPD_SR_TXUND | UCPD_SR_RXORDDET | UCPD_SR_RXHRSTDET |
                                UCPD_SR_RXOVR | UCPD_SR_RXMSGEND | UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2;

class Ucpd : public Block {
public:
    Ucpd() : Block("UCPD1", 0x4000DC00, 0x400) { popping_registers(kRXDR, 4); }

    void reset() override {
        Block::reset();
        for(auto& [id, when] : pending_) sim::cancel(id);
        pending_.clear();
        flags_ = 0;
        reported_[0] = reported_[1] = 0;
        detecting_[0] = detecting_[1] = false;
        rxne_ = false;
        tx_active_ = false;
        tx_.clear();
        update();
    }

    uint32_t read(uint32_t offset) override {
        if(offset == kSR) return status();
        if(offset == kRXDR) {
            rxne_ = false;
            uint32_t value = stored(kRXDR);
            update();
            return value;
        }
        return stored(offset);
    }
    sim::Time next_change() override {
        sim::Time next = sim::kForever;
        for(auto& [id, when] : pending_) next = std::min(next, when);
        return next;
    }

    void write(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case kSR:
        case kRX_ORDSETR:
        case kRX_PAYSZR:
        case kRXDR: break;
        case kICR:
            flags_ &= ~(value & kClearable);
            if(value & UCPD_ICR_RXMSGENDCF) flags_ &= ~UCPD_SR_RXERR;  // the error belongs to its message end
            break;
        case kTXDR:
            if(tx_active_ && tx_.size() < stored(kTX_PAYSZR)) {
                tx_.push_back(uint8_t(value));
                if(tx_.size() == stored(kTX_PAYSZR)) transmit_on_wire();
            }
            break;
        case kCR: write_control(value); break;
        default: store(offset, value);
        }
        update();
    }

    // The far end.
    UcpdFarEnd* far_end = nullptr;
    uint8_t cc_[2] = {0, 0};

    void cc_changed() { detect(); }

    sim::Time send(const std::vector<uint8_t>& bytes, bool crc_ok) {
        sim::Time start = sim::now();
        sim::Time end = start + ucpd_wire_time(bytes.size());
        if(!receiving(kUcpdOrderedSetSop)) return end;
        // Preamble and SOP, then one byte every 10 bits (4b5b), CRC and EOP.
        at(start + (64 + 20) * kBit, [this] {
            store(kRX_ORDSETR, kUcpdOrderedSetSop);
            flags_ |= UCPD_SR_RXORDDET;
            rx_count_ = 0;
        });
        for(size_t i = 0; i < bytes.size(); i++) {
            uint8_t byte = bytes[i];
            at(start + (64 + 20 + 10 * (i + 1)) * kBit, [this, byte] { byte_received(byte); });
        }
        at(end, [this, crc_ok] {
            store(kRX_PAYSZR, rx_count_);
            flags_ |= UCPD_SR_RXMSGEND | (crc_ok ? 0 : UCPD_SR_RXERR);
        });
        return end;
    }

    sim::Time send_hard_reset() {
        sim::Time end = sim::now() + (64 + 20) * kBit;
        if(receiving(kUcpdOrderedSetHardReset)) at(end, [this] { flags_ |= UCPD_SR_RXHRSTDET; });
        return end;
    }

    static bool tx_request(void* self) {
        Ucpd& u = *static_cast<Ucpd*>(self);
        return (u.stored(kCFG1) & UCPD_CFG1_TXDMAEN) && u.txis();
    }
    static bool rx_request(void* self) {
        Ucpd& u = *static_cast<Ucpd*>(self);
        return (u.stored(kCFG1) & UCPD_CFG1_RXDMAEN) && u.rxne_;
    }

private:
    bool enabled() const { return stored(kCFG1) & UCPD_CFG1_UCPDEN; }
    bool txis() const { return tx_active_ && tx_.size() < stored(kTX_PAYSZR); }

    bool receiving(uint8_t ordered_set) const {
        if(!enabled() || !(stored(kCR) & UCPD_CR_PHYRXEN)) return false;
        if(!((stored(kCFG1) >> UCPD_CFG1_RXORDSETEN_Pos) & (1u << ordered_set))) return false;
        unsigned line = (stored(kCR) & UCPD_CR_PHYCCSEL) ? 1 : 0;
        return cc_[line] != 0;
    }

    uint32_t status() const {
        uint32_t value = flags_ | (uint32_t(reported_[0]) << UCPD_SR_TYPEC_VSTATE_CC1_Pos) |
                         (uint32_t(reported_[1]) << UCPD_SR_TYPEC_VSTATE_CC2_Pos);
        if(rxne_) value |= UCPD_SR_RXNE;
        if(txis()) value |= UCPD_SR_TXIS;
        return value;
    }

    void at(sim::Time when, std::function<void()> action) {
        auto id = std::make_shared<sim::EventId>(0);
        *id = sim::schedule_at(when, [this, id, action] {
            pending_.erase(*id);
            action();
            update();
        });
        pending_[*id] = when;
    }

    void byte_received(uint8_t byte) {
        if(rxne_) flags_ |= UCPD_SR_RXOVR;
        store(kRXDR, byte);
        rxne_ = true;
        rx_count_++;
    }

    void write_control(uint32_t value) {
        uint32_t before = stored(kCR);
        store(kCR, value & ~(UCPD_CR_TXSEND | UCPD_CR_TXHRST));
        if(!enabled()) return;
        if(value & UCPD_CR_TXHRST) {
            sim::Time end = sim::now() + (64 + 20) * kBit;
            at(end, [this, end] {
                flags_ |= UCPD_SR_HRSTSENT;
                if(far_end) far_end->hard_reset_from_sink(end);
            });
        }
        if(value & UCPD_CR_TXSEND) {
            if(stored(kTX_ORDSETR) != kSopOrderedSet) {
                flags_ |= UCPD_SR_TXMSGDISC;
            } else {
                tx_active_ = true;
                tx_.clear();
                if(stored(kTX_PAYSZR) == 0) transmit_on_wire();
            }
        }
        if((before ^ value) & (UCPD_CR_CCENABLE | UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS)) detect();
    }

    void transmit_on_wire() {
        std::vector<uint8_t> bytes = tx_;
        sim::Time started = sim::now();
        sim::Time end = started + ucpd_wire_time(bytes.size());
        at(end, [this, bytes, started, end] {
            tx_active_ = false;
            flags_ |= UCPD_SR_TXMSGSENT;
            if(far_end) far_end->message_from_sink(bytes, started, end);
        });
    }

    // Each enabled, running detector reports its line's state after the debounce time.
    void detect() {
        if(!enabled()) return;
        uint32_t cr = stored(kCR);
        for(unsigned line = 0; line < 2; line++) {
            bool on = (cr & (1u << (UCPD_CR_CCENABLE_Pos + line))) &&
                      !(cr & (line ? UCPD_CR_CC2TCDIS : UCPD_CR_CC1TCDIS));
            if(!on) continue;
            if(detecting_[line] && reported_[line] == cc_[line]) continue;
            detecting_[line] = true;
            at(sim::now() + kDebounce, [this, line] {
                uint32_t now_cr = stored(kCR);
                bool still_on = (now_cr & (1u << (UCPD_CR_CCENABLE_Pos + line))) &&
                                !(now_cr & (line ? UCPD_CR_CC2TCDIS : UCPD_CR_CC1TCDIS));
                if(!still_on) return;
                reported_[line] = cc_[line];
                flags_ |= line ? UCPD_SR_TYPECEVT2 : UCPD_SR_TYPECEVT1;
            });
        }
    }

    void update() {
        uint32_t pending = status() & stored(kIMR) & 0x1FFFFF;
        irq_request(UCPD1_IRQn, pending != 0 && enabled());
        dma_requests_changed();
    }

    uint32_t flags_ = 0;
    uint8_t reported_[2] = {0, 0};
    bool detecting_[2] = {false, false};
    bool rxne_ = false;
    uint32_t rx_count_ = 0;
    bool tx_active_ = false;
    std::vector<uint8_t> tx_;
    std::map<sim::EventId, sim::Time> pending_;
};

Ucpd* ucpd;

}  // namespace

void install_ucpd() {
    ucpd = new Ucpd();
    register_block(ucpd);
    dma_register_request(kDmaRx, Ucpd::rx_request, ucpd);
    dma_register_request(kDmaTx, Ucpd::tx_request, ucpd);
}

void ucpd_power_on() {
    ucpd->far_end = nullptr;
    ucpd->cc_[0] = ucpd->cc_[1] = 0;
    ucpd->reset();
}

void ucpd_connect(UcpdFarEnd* far_end) {
    ucpd->far_end = far_end;
}

void ucpd_set_cc(uint8_t cc1, uint8_t cc2) {
    ucpd->cc_[0] = cc1 & 3;
    ucpd->cc_[1] = cc2 & 3;
    ucpd->cc_changed();
}

sim::Time ucpd_send(const std::vector<uint8_t>& bytes, bool crc_ok) {
    return ucpd->send(bytes, crc_ok);
}

sim::Time ucpd_send_hard_reset() {
    return ucpd->send_hard_reset();
}

sim::Time ucpd_wire_time(size_t bytes) {
    return (64 + 20 + 10 * (bytes + 4) + 5) * kBit;
}

}  // namespace stm32u5
