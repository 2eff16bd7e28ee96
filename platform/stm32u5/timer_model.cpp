// The two timers the matrix scan uses: TIM5 (32-bit general purpose) and TIM8 (advanced).
//
// Enforced: the prescaler, auto-reload and repetition counter take effect only at an update event
// (EGR UG or a counter overflow), as their shadow registers do; SR flags are cleared by writing 0;
// the counter runs only while CEN is set, and one-pulse mode stops it after RCR + 1 periods; a
// timer in slave trigger mode starts only on the trigger output of the master its TS field
// selects (TIM8's ITR3 is TIM5); the update event is the trigger output only with MMS = update,
// and it pulses DMA trigger input 46 for TIM5; an output reaches its pin only with its enable bit
// (CCxE or CCxNE), MOE on the advanced timer, and the pin in the board's alternate function.
// Left out: down and centre-aligned counting, input capture, dead time, break inputs, DMA
// requests of the timers and compare flags of a one-pulse burst; compare flags without their
// interrupt are worked out when SR is read.

#include "platform/stm32u5/timer_model.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/chip/irq.h"
#include "platform/chip/tim.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/gpio_model.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

constexpr uint32_t kCR1 = 0x00, kCR2 = 0x04, kSMCR = 0x08, kDIER = 0x0C, kSR = 0x10, kEGR = 0x14, kCCMR1 = 0x18,
                   kCCMR2 = 0x1C, kCCER = 0x20, kCNT = 0x24, kPSC = 0x28, kARR = 0x2C, kRCR = 0x30, kCCR1 = 0x34,
                   kBDTR = 0x44;
constexpr unsigned kChannels = 4;
constexpr unsigned kMmsUpdate = 2, kSmsTrigger = 6;
constexpr unsigned kModeToggle = 3, kModePwm1 = 6, kModePwm2 = 7;

struct OutputPin {
    unsigned channel;  // 0 for none
    bool complementary;
    unsigned port, pin, alternate;
};

struct TimerInfo {
    const char* name;
    uint32_t base;
    unsigned irq_update;
    unsigned irq_compare;
    bool advanced;
    uint32_t max_reload;
    uint32_t internal_triggers[4];  // masters on ITR0 to ITR3
    int dma_trigger;                // DMA trigger input its trigger output drives, or -1
    OutputPin pins[2];              // the board's pins for this timer's outputs
};

constexpr TimerInfo kTimers[] = {
    {"TIM5", 0x40000C00, TIM5_IRQn, TIM5_IRQn, false, 0xFFFFFFFF, {}, 46, {{2, false, 0, 1, 2}, {}}},
    {"TIM8", 0x40013400, TIM8_UP_IRQn, TIM8_CC_IRQn, true, 0xFFFF,
     {0x40012C00, 0x40000000, 0x40000800, 0x40000C00}, -1, {{4, true, 1, 2, 3}, {}}},
};

struct Listeners {
    unsigned channel;
    bool complementary;
    TimerRiseListener rise;
    TimerBurstListener burst;
};

class Timer;
std::vector<Timer*> timers;

class Timer : public Block {
public:
    explicit Timer(const TimerInfo& info) : Block(info.name, info.base, 0x400), info_(info) {
        for(unsigned channel = 1; channel <= kChannels; channel++) {
            CompareAlarm& compare = compare_alarms_[channel - 1];
            compare = {this, channel, nullptr};
            compare.alarm = std::make_unique<sim::Alarm>(compare_due, &compare);
        }
    }

    void reset() override {
        stop();
        Block::reset();
        store(kARR, info_.max_reload);
        decode_modes();
        flags_ = 0;
        prescaler_ = 0;
        reload_ = info_.max_reload;
        repetitions_ = 0;
        for(bool& done : compared_) done = false;
    }

    uint32_t read(uint32_t offset) override {
        settle();
        switch(offset) {
        case kSR: return status();
        case kCNT: return running_ ? counter() : stored(kCNT);
        default: return stored(offset);
        }
    }

    void write(uint32_t offset, uint32_t value) override {
        settle();
        switch(offset) {
        case kSR:
            status();
            flags_ &= value;
            break;
        case kEGR:
            if(value & TIM_EGR_UG) update_generation();
            break;
        case kCR1: {
            bool was = stored(kCR1) & TIM_CR1_CEN;
            store(kCR1, value);
            if((value & TIM_CR1_CEN) && !was) start();
            if(!(value & TIM_CR1_CEN) && was) stop();
            break;
        }
        case kCNT:
            store(kCNT, value);
            break;
        default:
            store(offset, value);
            if(offset == kCCMR1 || offset == kCCMR2) decode_modes();
            if(running_ && !one_pulse() && (offset == kDIER || offset == kCCER || (offset >= kCCR1 && offset < kCCR1 + 16))) {
                schedule_compares();
            }
        }
        raise_interrupts();
    }

    sim::Time next_change() override { return running_ && one_pulse() ? burst_end_ : update_at_; }

    void listen(Listeners listener) {
        if(listener.rise) rise_channels_ |= 1u << listener.channel;
        listeners_.push_back(std::move(listener));
    }

    // The master's trigger output reached this timer.
    void triggered_by(uint32_t master) {
        unsigned sms = (stored(kSMCR) & TIM_SMCR_SMS_Msk) >> TIM_SMCR_SMS_Pos;
        unsigned ts = (stored(kSMCR) & TIM_SMCR_TS_Msk) >> TIM_SMCR_TS_Pos;
        if(sms != kSmsTrigger || ts >= 4 || info_.internal_triggers[ts] != master) return;
        settle();
        flags_ |= TIM_SR_TIF;
        if(running_) return;
        store(kCR1, stored(kCR1) | TIM_CR1_CEN);
        start();
    }

private:
    bool one_pulse() const { return stored(kCR1) & TIM_CR1_OPM; }

    // Durations at the counter's clock, each kept with its count: the period and the compares are
    // asked every period.
    sim::Time ticks(sim::CycleTime& kept, uint64_t count) const {
        return kept.of(count * (prescaler_ + 1), clock_pclk_hz());
    }

    uint32_t counter() const {
        sim::Time tick = ticks(tick_time_, 1);
        return uint32_t((sim::now() - period_start_) / (tick ? tick : 1));
    }

    // The channels' output compare modes, asked at every compare and period, follow CCMR1 and CCMR2.
    void decode_modes() {
        for(unsigned channel = 1; channel <= kChannels; channel++) {
            uint32_t ccmr = stored(kCCMR1 + 4 * ((channel - 1) / 2));
            unsigned shift = ((channel - 1) % 2) * 8;
            modes_[channel - 1] = ((ccmr >> (shift + 4)) & 7) | (((ccmr >> (shift + 16)) & 1) << 3);
        }
    }
    unsigned mode(unsigned channel) const { return modes_[channel - 1]; }
    uint32_t compare(unsigned channel) const { return stored(kCCR1 + 4 * (channel - 1)); }

    bool routed(const Listeners& listener) const {
        uint32_t ccer = stored(kCCER);
        unsigned shift = 4 * (listener.channel - 1);
        bool enabled = listener.complementary ? (ccer >> (shift + 2)) & 1 : (ccer >> shift) & 1;
        if(!enabled) return false;
        if(info_.advanced && !(stored(kBDTR) & TIM_BDTR_MOE)) return false;
        for(const OutputPin& pin : info_.pins) {
            if(pin.channel != listener.channel || pin.complementary != listener.complementary) continue;
            return gpio_mode(pin.port, pin.pin) == 2 && gpio_alternate(pin.port, pin.pin) == pin.alternate;
        }
        return false;
    }

    bool polarity(unsigned channel, bool complementary) const {
        return (stored(kCCER) >> (4 * (channel - 1) + (complementary ? 3 : 1))) & 1;
    }

    // The output's reference level at the start of a period (true: active).
    bool reference_at_start(unsigned channel) const {
        unsigned m = mode(channel);
        if(m == kModePwm1) return compare(channel) > 0;
        if(m == kModePwm2) return compare(channel) == 0;
        return reference_[channel - 1];
    }

    // Asked at every compare and period: most channels have no one listening.
    void emit_edges(unsigned channel) {
        if(rise_channels_ & (1u << channel)) tell_rise_listeners(channel);
    }
    [[gnu::noinline]] void tell_rise_listeners(unsigned channel) {
        for(Listeners& listener : listeners_) {
            if(listener.channel != channel || !listener.rise) continue;
            bool level = reference_[channel - 1] != listener.complementary;
            if(level != polarity(channel, listener.complementary) && routed(listener)) listener.rise();
        }
    }

    bool needs_compare_event(unsigned channel) const {
        return (stored(kDIER) & (TIM_DIER_CC1IE << (channel - 1))) || (rise_channels_ & (1u << channel));
    }

    void update_generation() {
        prescaler_ = stored(kPSC) & 0xFFFF;
        reload_ = stored(kARR) & info_.max_reload;
        repetitions_ = stored(kRCR) & 0xFFFF;
        if(!(stored(kCR1) & TIM_CR1_URS)) flags_ |= TIM_SR_UIF;
        store(kCNT, 0);
        if(running_) {
            cancel_events();
            period_start_ = sim::now();
            if(one_pulse()) {
                begin_burst();
            } else {
                schedule_period();
            }
        }
    }

    void start() {
        running_ = true;
        period_start_ = sim::now();
        for(bool& done : compared_) done = false;
        for(unsigned channel = 1; channel <= kChannels; channel++) {
            reference_[channel - 1] = reference_at_start(channel);
            emit_edges(channel);
        }
        if(one_pulse()) {
            begin_burst();
        } else {
            schedule_period();
        }
    }

    void stop() {
        if(running_) store(kCNT, counter());
        running_ = false;
        cancel_events();
    }

    void cancel_events() {
        update_alarm_.cancel();
        update_at_ = sim::kForever;
        for(auto& compare : compare_alarms_) compare.alarm->cancel();
    }

    void begin_burst() {
        sim::Time period = ticks(period_time_, uint64_t(reload_) + 1);
        unsigned pulses = repetitions_ + 1;
        burst_end_ = sim::now() + period * pulses;
        for(Listeners& listener : listeners_) {
            if(listener.burst && routed(listener)) listener.burst(pulses, period);
        }
    }

    // A one-pulse burst that has run out stops the counter.
    void settle() {
        if(!running_ || !one_pulse() || sim::now() < burst_end_) return;
        running_ = false;
        store(kCR1, stored(kCR1) & ~TIM_CR1_CEN);
        store(kCNT, 0);
        flags_ |= TIM_SR_UIF;
        burst_end_ = sim::kForever;
    }

    void schedule_period() {
        update_at_ = period_start_ + ticks(period_time_, uint64_t(reload_) + 1);
        update_alarm_.set_at(update_at_);
        schedule_compares();
    }

    void schedule_compares() {
        for(unsigned channel = 1; channel <= kChannels; channel++) {
            sim::Alarm& alarm = *compare_alarms_[channel - 1].alarm;
            alarm.cancel();
            if(compared_[channel - 1] || compare(channel) > reload_ || !needs_compare_event(channel)) continue;
            sim::Time when = period_start_ + ticks(compare_time_[channel - 1], compare(channel));
            if(when < sim::now()) continue;
            alarm.set_at(when);
        }
    }

    void compare_match(unsigned channel) {
        compared_[channel - 1] = true;
        flags_ |= TIM_SR_CC1IF << (channel - 1);
        unsigned m = mode(channel);
        bool before = reference_[channel - 1];
        if(m == kModePwm1) reference_[channel - 1] = false;
        if(m == kModePwm2) reference_[channel - 1] = true;
        if(m == kModeToggle) reference_[channel - 1] = !before;
        if(reference_[channel - 1] != before) emit_edges(channel);
    }

    void overflow() {
        for(unsigned channel = 1; channel <= kChannels; channel++) {
            if(!compared_[channel - 1] && compare(channel) <= reload_) compare_match(channel);
            compared_[channel - 1] = false;
        }
        flags_ |= TIM_SR_UIF;
        prescaler_ = stored(kPSC) & 0xFFFF;
        reload_ = stored(kARR) & info_.max_reload;
        period_start_ = sim::now();
        for(unsigned channel = 1; channel <= kChannels; channel++) {
            bool before = reference_[channel - 1];
            reference_[channel - 1] = reference_at_start(channel);
            if(reference_[channel - 1] != before) emit_edges(channel);
        }
        if(((stored(kCR2) & TIM_CR2_MMS_Msk) >> TIM_CR2_MMS_Pos) == kMmsUpdate) trigger_output();
        schedule_period();
        raise_interrupts();
    }

    void trigger_output() {
        for(Timer* slave : timers) {
            if(slave != this) slave->triggered_by(base());
        }
        if(info_.dma_trigger >= 0) dma_trigger(unsigned(info_.dma_trigger));
    }

    uint32_t status() {
        if(running_ && !one_pulse()) {
            uint32_t now = counter();
            for(unsigned channel = 1; channel <= kChannels; channel++) {
                if(compared_[channel - 1] || compare(channel) > reload_ || now < compare(channel)) continue;
                compare_match(channel);
            }
        }
        return flags_;
    }

    void raise_interrupts() {
        uint32_t pending = flags_ & stored(kDIER);
        if(pending & TIM_SR_UIF) irq_request(info_.irq_update, true);
        if(pending & (TIM_SR_CC1IF | TIM_SR_CC2IF | TIM_SR_CC3IF | TIM_SR_CC4IF)) irq_request(info_.irq_compare, true);
    }

    const TimerInfo& info_;
    std::vector<Listeners> listeners_;
    uint32_t rise_channels_ = 0;  // one bit a channel with a rise listener
    bool running_ = false;
    uint32_t flags_ = 0;
    uint32_t prescaler_ = 0;
    uint32_t reload_ = 0;
    uint32_t repetitions_ = 0;
    sim::Time period_start_ = 0;
    sim::Time update_at_ = sim::kForever;
    sim::Time burst_end_ = sim::kForever;
    mutable sim::CycleTime tick_time_;
    mutable sim::CycleTime period_time_;
    mutable sim::CycleTime compare_time_[kChannels];
    sim::Alarm update_alarm_{sim::method<&Timer::overflow>, this};
    struct CompareAlarm {
        Timer* timer;
        unsigned channel;
        std::unique_ptr<sim::Alarm> alarm;
    };
    static void compare_due(void* context) {
        CompareAlarm& at = *static_cast<CompareAlarm*>(context);
        at.timer->compare_match(at.channel);
        at.timer->raise_interrupts();
    }
    CompareAlarm compare_alarms_[kChannels];
    bool compared_[kChannels] = {};
    unsigned modes_[kChannels] = {};
    bool reference_[kChannels] = {};
};

Timer& timer_at(uint32_t base) {
    for(Timer* timer : timers) {
        if(timer->base() == base) return *timer;
    }
    fprintf(stderr, "twin: no timer model at 0x%08x\n", base);
    abort();
}

}  // namespace

void install_timers() {
    for(const TimerInfo& info : kTimers) {
        timers.push_back(new Timer(info));
        register_block(timers.back());
    }
}

void timer_listen_rises(uint32_t base, unsigned channel, bool complementary, TimerRiseListener listener) {
    timer_at(base).listen({channel, complementary, std::move(listener), nullptr});
}

void timer_listen_bursts(uint32_t base, unsigned channel, bool complementary, TimerBurstListener listener) {
    timer_at(base).listen({channel, complementary, nullptr, std::move(listener)});
}

}  // namespace stm32u5
