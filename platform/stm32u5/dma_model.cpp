// The general-purpose DMA controller: sixteen channels that move blocks of BNDT bytes between
// memory and peripheral registers in bursts, on software request or when the selected
// peripheral's request line is asserted, reload themselves from linked-list nodes in memory,
// and report half-transfer, transfer-complete and error events with level interrupts. A channel
// with a trigger polarity waits for its trigger input: one burst per trigger (TRIGM 3) or one
// block per trigger (TRIGM 0); a trigger that arrives while the previous one is still pending
// (its burst not yet done) sets the trigger overrun flag and is lost.
//
// Rules of the part it enforces: a channel's registers take no write while it runs; EN is not
// cleared by writing 0; RESET takes only in a steady state (disabled, or enabled and suspended)
// and a running channel ignores it; a bus access that nothing answers is a transfer error that
// stops the channel; a block of 0 bytes is a user-setting error; linked-list nodes are read from
// memory and an unreadable node is an update-link error; the two-dimensional registers exist only
// on channels 12 to 15.
// Not modelled: data alignment and packing rules beyond widths (PAM), the secure and privileged
// attributes, the FIFO sizes per channel, the timeout counter, priorities
// between channels (every channel gets the bus at once).

#include "platform/stm32u5/dma_model.h"

#include <memory>

#include "platform/chip/gpdma.h"
#include "platform/chip/irq.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/byte_fifo.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

constexpr unsigned kChannels = 16;
constexpr unsigned kRequests = 128;
constexpr uint32_t kChannelBase = 0x50, kChannelStride = 0x80;
constexpr uint32_t kCLBAR = 0x00, kCFCR = 0x0C, kCSR = 0x10, kCCR = 0x14, kCTR1 = 0x40, kCTR2 = 0x44, kCBR1 = 0x48,
                   kCSAR = 0x4C, kCDAR = 0x50, kCTR3 = 0x54, kCBR2 = 0x58, kCLLR = 0x7C;
constexpr uint32_t kEventFlags = DMA_CSR_TCF | DMA_CSR_HTF | DMA_CSR_DTEF | DMA_CSR_ULEF | DMA_CSR_USEF |
                                 DMA_CSR_SUSPF | DMA_CSR_TOF;
// A beat costs a few cycles of the bus clock.
constexpr uint64_t kCyclesPerBeat = 4;
constexpr unsigned kTwoDimensionalFirst = 12;

struct RequestSource {
    RequestLine line = nullptr;
    void* context = nullptr;
};
RequestSource requests[kRequests];

struct ChannelState {
    bool half_reported = false;
    uint32_t block_size = 0;
    // A source beat (4 bytes at most) on top of less than one destination beat.
    ByteFifo<8> fifo;
    uint64_t moved = 0;
    bool trigger_pending = false;
    sim::Time trigger_served_at = 0;  // the end of the burst that took the last trigger
};

class Gpdma : public Block {
public:
    Gpdma() : Block("GPDMA1", 0x40020000, 0x1000) {
        for(unsigned n = 0; n < kChannels; n++) {
            step_contexts_[n] = {this, n};
            steps_[n] = std::make_unique<sim::Alarm>(step_due, &step_contexts_[n]);
        }
    }

    void reset() override {
        Block::reset();
        for(unsigned n = 0; n < kChannels; n++) {
            ChannelState& c = channels_[n];
            steps_[n]->cancel();
            c = ChannelState{};
            set_running(n, false);
            put(n, kCSR, DMA_CSR_IDLEF);
        }
    }

    void power_on() { reset(); }

    uint32_t read(uint32_t offset) override {
        if(offset == 0x0C) return interrupt_status();
        return stored(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        if(offset < kChannelBase) {
            if(offset != 0x0C && offset != 0x10) store(offset, value);
            return;
        }
        unsigned n = (offset - kChannelBase) / kChannelStride;
        uint32_t reg = (offset - kChannelBase) % kChannelStride;
        if(n >= kChannels) return;
        switch(reg) {
        case kCSR: return;
        case kCFCR: put(n, kCSR, get(n, kCSR) & ~(value & kEventFlags)); break;
        case kCCR: write_control(n, value); break;
        default:
            if(!running(n)) store(offset, value);
        }
        update_interrupt(n);
    }

    // Every peripheral's request change comes here: only running channels are looked at.
    void requests_changed() {
        for(uint32_t bits = running_; bits; bits &= bits - 1) {
            unsigned n = unsigned(__builtin_ctz(bits));
            // A channel's own burst changes its peripheral's request as it goes; the burst
            // decides itself when the next one is due.
            if(n == stepping_) continue;
            if(!steps_[n]->pending() && trigger_ready(n) && !software_request(n) && request_active(n)) {
                schedule_step(n, 0);
            }
        }
    }

    void trigger(unsigned input) {
        for(uint32_t bits = running_; bits; bits &= bits - 1) {
            unsigned n = unsigned(__builtin_ctz(bits));
            ChannelState& c = channels_[n];
            if(!triggered(n) || ((get(n, kCTR2) & DMA_CTR2_TRIGSEL_Msk) >> DMA_CTR2_TRIGSEL_Pos) != input) {
                continue;
            }
            if(c.trigger_pending || sim::now() < c.trigger_served_at) {
                flag(n, DMA_CSR_TOF);
                update_interrupt(n);
                continue;
            }
            c.trigger_pending = true;
            // The burst answers its trigger at once, before anything else due at this moment.
            if(!steps_[n]->pending() && (software_request(n) || request_active(n))) burst(n);
        }
    }

    uint64_t moved(unsigned n) const { return channels_[n % kChannels].moved; }

private:
    uint32_t get(unsigned n, uint32_t reg) const { return stored(kChannelBase + kChannelStride * n + reg); }
    void put(unsigned n, uint32_t reg, uint32_t value) { store(kChannelBase + kChannelStride * n + reg, value); }
    void flag(unsigned n, uint32_t bits) { put(n, kCSR, get(n, kCSR) | bits); }

    bool running(unsigned n) const { return running_ & (1u << n); }
    void set_running(unsigned n, bool on) { running_ = on ? running_ | (1u << n) : running_ & ~(1u << n); }

    static unsigned irq_of(unsigned n) { return n < 8 ? GPDMA1_Channel0_IRQn + n : GPDMA1_Channel8_IRQn + (n - 8); }

    uint32_t interrupt_status() const {
        uint32_t value = 0;
        for(unsigned n = 0; n < kChannels; n++) {
            if(get(n, kCSR) & get(n, kCCR) & kEventFlags) value |= 1u << n;
        }
        return value;
    }

    void update_interrupt(unsigned n) {
        // The enable bits of CCR sit at the same positions as the flags of CSR.
        if(get(n, kCSR) & get(n, kCCR) & kEventFlags) irq_request(irq_of(n), true);
    }

    bool software_request(unsigned n) const { return get(n, kCTR2) & DMA_CTR2_SWREQ; }
    bool triggered(unsigned n) const { return get(n, kCTR2) & DMA_CTR2_TRIGPOL_Msk; }
    bool trigger_ready(unsigned n) const { return !triggered(n) || channels_[n].trigger_pending; }
    bool trigger_per_burst(unsigned n) const { return ((get(n, kCTR2) & DMA_CTR2_TRIGM_Msk) >> DMA_CTR2_TRIGM_Pos) == 3; }

    bool request_active(unsigned n) const {
        const RequestSource& source = requests[get(n, kCTR2) & DMA_CTR2_REQSEL_Msk];
        return source.line && source.line(source.context);
    }

    void write_control(unsigned n, uint32_t value) {
        ChannelState& c = channels_[n];
        // A reset takes only in a steady state: disabled, or enabled and suspended. A running
        // channel ignores it and goes on.
        uint32_t control = get(n, kCCR);
        bool steady = !(control & DMA_CCR_EN) || (get(n, kCSR) & DMA_CSR_SUSPF);
        if((value & DMA_CCR_RESET) && !steady) value &= ~DMA_CCR_RESET;
        if(value & DMA_CCR_RESET) {
            steps_[n]->cancel();
            set_running(n, false);
            c.fifo.clear();
            put(n, kCCR, get(n, kCCR) & ~(DMA_CCR_EN | DMA_CCR_SUSP));
            put(n, kCSR, (get(n, kCSR) & ~DMA_CSR_SUSPF) | DMA_CSR_IDLEF);
            return;
        }
        uint32_t previous = control;
        // EN cannot be cleared by writing 0: a channel stops by suspending and resetting.
        put(n, kCCR, (value & ~DMA_CCR_EN) | ((previous | value) & DMA_CCR_EN));
        if(value & DMA_CCR_SUSP) {
            if(running(n)) {
                steps_[n]->cancel();
                set_running(n, false);
                flag(n, DMA_CSR_SUSPF | DMA_CSR_IDLEF);
            }
            return;
        }
        bool resume = (previous & DMA_CCR_SUSP) && (previous & DMA_CCR_EN);
        if(((value & DMA_CCR_EN) && !(previous & DMA_CCR_EN)) || resume) start(n, !resume);
    }

    void start(unsigned n, bool fresh) {
        ChannelState& c = channels_[n];
        put(n, kCSR, get(n, kCSR) & ~DMA_CSR_IDLEF);
        if(fresh) {
            if((get(n, kCBR1) & DMA_CBR1_BNDT_Msk) == 0 && !load_next(n)) {
                if(!(get(n, kCSR) & DMA_CSR_ULEF)) flag(n, DMA_CSR_USEF);
                finish(n);
                return;
            }
            c.block_size = get(n, kCBR1) & DMA_CBR1_BNDT_Msk;
            c.half_reported = false;
            c.fifo.clear();
        }
        set_running(n, true);
        if(fresh) {
            c.trigger_pending = false;
            c.trigger_served_at = 0;
        }
        if((software_request(n) || request_active(n)) && trigger_ready(n)) schedule_step(n, 0);
    }

    void schedule_step(unsigned n, sim::Time delay) { steps_[n]->set_in(delay); }

    struct StepContext {
        Gpdma* dma;
        unsigned n;
    };
    static void step_due(void* context) {
        StepContext& at = *static_cast<StepContext*>(context);
        at.dma->burst(at.n);
    }
    void burst(unsigned n) {
        unsigned outer = stepping_;
        stepping_ = n;
        step(n);
        stepping_ = outer;
        update_interrupt(n);
    }

    static unsigned width(uint32_t ctr1, unsigned pos) { return 1u << ((ctr1 >> pos) & 3); }

    // One burst: source beats into the FIFO, destination beats out of it.
    void step(unsigned n) {
        ChannelState& c = channels_[n];
        if(!running(n)) return;
        if(!software_request(n) && !request_active(n)) return;
        if(!trigger_ready(n)) return;
        uint32_t ctr1 = get(n, kCTR1);
        unsigned source_width = width(ctr1, DMA_CTR1_SDW_LOG2_Pos);
        unsigned destination_width = width(ctr1, DMA_CTR1_DDW_LOG2_Pos);
        unsigned beats = ((ctr1 & DMA_CTR1_SBL_1_Msk) >> DMA_CTR1_SBL_1_Pos) + 1;
        uint32_t remaining = get(n, kCBR1) & DMA_CBR1_BNDT_Msk;
        unsigned done_beats = 0;
        for(; done_beats < beats && remaining > 0; done_beats++) {
            unsigned bytes = remaining < source_width ? remaining : source_width;
            uint32_t address = get(n, kCSAR), value = 0;
            if(!bus_read(address, bytes, value)) return transfer_error(n);
            // With equal widths an empty FIFO passes each beat on whole, so it goes straight out.
            bool straight = source_width == destination_width && c.fifo.empty();
            if(!straight) {
                for(unsigned i = 0; i < bytes; i++) c.fifo.push_back(uint8_t(value >> (8 * i)));
            }
            if(ctr1 & DMA_CTR1_SINC) put(n, kCSAR, address + bytes);
            remaining -= bytes;
            put(n, kCBR1, (get(n, kCBR1) & ~DMA_CBR1_BNDT_Msk) | remaining);
            bool written = straight ? write_beat(n, bytes, value) : drain(n, destination_width, remaining == 0);
            if(!written) return transfer_error(n);
        }
        if(!c.half_reported && remaining <= c.block_size / 2) {
            c.half_reported = true;
            flag(n, DMA_CSR_HTF);
        }
        sim::Time beat = beat_time_.of(kCyclesPerBeat, sim::core_clock_hz());
        if(triggered(n) && (trigger_per_burst(n) || remaining == 0)) {
            c.trigger_pending = false;
            c.trigger_served_at = sim::now() + beat * done_beats;
        }
        if(remaining > 0) {
            if(trigger_ready(n)) schedule_step(n, beat * done_beats);
            return;
        }
        block_done(n);
    }

    bool drain(unsigned n, unsigned destination_width, bool last) {
        ChannelState& c = channels_[n];
        while(c.fifo.size() >= destination_width || (last && !c.fifo.empty())) {
            unsigned bytes = c.fifo.size() < destination_width ? unsigned(c.fifo.size()) : destination_width;
            uint32_t value = 0;
            for(unsigned i = 0; i < bytes; i++) {
                value |= uint32_t(c.fifo.front()) << (8 * i);
                c.fifo.pop_front();
            }
            if(!write_beat(n, bytes, value)) return false;
        }
        return true;
    }

    bool write_beat(unsigned n, unsigned bytes, uint32_t value) {
        uint32_t address = get(n, kCDAR);
        if(!bus_write(address, bytes, value)) return false;
        channels_[n].moved += bytes;
        if(get(n, kCTR1) & DMA_CTR1_DINC) put(n, kCDAR, address + bytes);
        return true;
    }

    void block_done(unsigned n) {
        unsigned mode = (get(n, kCTR2) & DMA_CTR2_TCEM_Msk) >> DMA_CTR2_TCEM_Pos;
        bool more = (get(n, kCLLR) & (DMA_CLLR_LA_Msk | 0xFFFF0000u)) != 0;
        if(mode < 3 || !more) flag(n, DMA_CSR_TCF);
        if(!more) {
            finish(n);
            return;
        }
        if(!load_next(n)) {
            finish(n);
            return;
        }
        ChannelState& c = channels_[n];
        c.block_size = get(n, kCBR1) & DMA_CBR1_BNDT_Msk;
        c.half_reported = false;
        if(get(n, kCCR) & DMA_CCR_LSM) {
            set_running(n, false);
            flag(n, DMA_CSR_IDLEF);
            put(n, kCCR, get(n, kCCR) & ~DMA_CCR_EN);
            return;
        }
        if((software_request(n) || request_active(n)) && trigger_ready(n)) schedule_step(n, 0);
    }

    // Loads the registers that the current link register names from the next node.
    bool load_next(unsigned n) {
        uint32_t link = get(n, kCLLR);
        if((link & DMA_CLLR_LA_Msk) == 0) return false;
        uint32_t address = (get(n, kCLBAR) & DMA_CLBAR_LBA_Msk) | (link & DMA_CLLR_LA_Msk);
        struct Field {
            uint32_t update_bit;
            uint32_t reg;
        };
        static constexpr Field kOrder[] = {{DMA_CLLR_UT1, kCTR1}, {DMA_CLLR_UT2, kCTR2}, {DMA_CLLR_UB1, kCBR1},
                                           {DMA_CLLR_USA, kCSAR}, {DMA_CLLR_UDA, kCDAR}, {DMA_CLLR_UT3, kCTR3},
                                           {DMA_CLLR_UB2, kCBR2}, {DMA_CLLR_ULL, kCLLR}};
        uint32_t next_link = 0;
        for(const Field& field : kOrder) {
            if(!(link & field.update_bit)) continue;
            bool two_dimensional = field.reg == kCTR3 || field.reg == kCBR2;
            if(two_dimensional && n < kTwoDimensionalFirst) continue;
            uint32_t value = 0;
            if(!bus_read(address, 4, value)) {
                flag(n, DMA_CSR_ULEF);
                return false;
            }
            address += 4;
            if(field.reg == kCLLR) {
                next_link = value;
            } else {
                put(n, field.reg, value);
            }
        }
        put(n, kCLLR, next_link);
        return true;
    }

    void transfer_error(unsigned n) {
        flag(n, DMA_CSR_DTEF);
        finish(n);
    }

    void finish(unsigned n) {
        set_running(n, false);
        steps_[n]->cancel();
        put(n, kCCR, get(n, kCCR) & ~DMA_CCR_EN);
        flag(n, DMA_CSR_IDLEF);
    }

    ChannelState channels_[kChannels];
    sim::CycleTime beat_time_;
    uint32_t running_ = 0;  // one bit a channel
    unsigned stepping_ = kChannels;  // the channel whose burst runs now
    StepContext step_contexts_[kChannels];
    std::unique_ptr<sim::Alarm> steps_[kChannels];  // each channel's next burst
};

Gpdma* gpdma = nullptr;

}  // namespace

void install_dma() {
    gpdma = new Gpdma();
    register_block(gpdma);
}

void dma_power_on() {
    gpdma->power_on();
}

void dma_register_request(unsigned request, RequestLine line, void* context) {
    requests[request % kRequests] = {line, context};
}

void dma_requests_changed() {
    if(gpdma) gpdma->requests_changed();
}

void dma_trigger(unsigned input) {
    if(gpdma) gpdma->trigger(input);
}

uint64_t dma_bytes_moved(unsigned channel) {
    return gpdma->moved(channel);
}

}  // namespace stm32u5
