#include "platform/sim/core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "platform/cpu/cpu.h"
#include "platform/sim/memory.h"

namespace sim {

namespace detail {
Clock clock;
CounterPoll counter_poll;
uint32_t current_run = 1;
}  // namespace detail

// Saves the callee-saved registers of the running context on its stack, stores its stack
// pointer in *save and resumes the context whose stack pointer is `load`. Only what the calling
// convention keeps across a call needs saving, which makes a switch a few nanoseconds.
extern "C" void sim_context_swap(void** save, void* load);
asm(R"(
    .text
    .globl sim_context_swap
    .type sim_context_swap, @function
sim_context_swap:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size sim_context_swap, .-sim_context_swap
)");

struct Context {
    void* stack_pointer;
    void (*entry)(void*);
    void* argument;
    uint8_t* stack;
    size_t stack_bytes;
};

namespace {

constexpr uint8_t kStackPattern = 0xA5;
constexpr uint32_t kPendSV = CPU_EXCEPTION_PENDSV;
constexpr uint32_t kDeliverableWords = (kExceptionCount + 31) / 32;
constexpr uint32_t kSysTick = CPU_EXCEPTION_SYSTICK;

struct SysTick {
    bool enabled = false;
    bool interrupt = false;
    Time period = 0;
    Time last_fire = 0;
    EventId event = 0;
};

}  // namespace

// The events of one run, sorted from the last to fire to the first: the next event comes off the
// back, and a new one (usually due soon) finds its place with a short walk from the back. A run
// has a handful pending, so moving a few entries costs less than a heap's sifts. At equal moments
// events fire in the order they were set.
struct Timeline {
    struct Entry {
        Time when;
        Alarm* alarm;
    };
    // A plain array: placing a moment, the commonest step of a run, then needs no reallocation
    // path and no registers saved for one; growing and erasing are out of line.
    std::unique_ptr<Entry[]> entries;
    size_t count = 0;
    size_t capacity = 0;
    uint64_t next_order = 1;  // numbers the moments set, for one-off event ids

    bool empty() const { return count == 0; }
    // Kept in the clock as well, where the inline paths look.
    Time first_time() const { return count ? entries[count - 1].when : kForever; }

    void set(Alarm* alarm, Time when, uint32_t run) {
        if(alarm->run_ == run && alarm->queued_) erase(alarm);
        if(count == capacity) grow();
        place(alarm, when, run);
    }
    // The common case alone: an alarm not yet pending, and room for it. False where set() must.
    bool place_at_once(Alarm* alarm, Time when, uint32_t run) {
        if((alarm->run_ == run && alarm->queued_) || count == capacity) return false;
        place(alarm, when, run);
        return true;
    }
    void place(Alarm* alarm, Time when, uint32_t run) {
        alarm->run_ = run;
        alarm->when_ = when;
        alarm->queued_ = true;
        next_order++;
        // Whatever is due at `when` or before was set earlier and fires first: the entries due
        // sooner move one place towards the back, and the new one takes the place they leave.
        Entry* list = entries.get();
        size_t last = count++, at = last;
        for(; at > 0 && list[at - 1].when <= when; at--) list[at] = list[at - 1];
        list[at] = Entry{when, alarm};
        detail::clock.next_event = list[last].when;
    }
    void remove(Alarm* alarm) {
        erase(alarm);
        alarm->queued_ = false;
    }
    [[gnu::noinline]] void erase(Alarm* alarm) {
        for(size_t i = count; i-- > 0;) {
            if(entries[i].alarm != alarm) continue;
            Entry* list = entries.get();
            std::copy(list + i + 1, list + count, list + i);
            count--;
            detail::clock.next_event = first_time();
            return;
        }
    }
    [[gnu::noinline]] void grow() {
        capacity = capacity ? 2 * capacity : 64;
        std::unique_ptr<Entry[]> larger(new Entry[capacity]);
        std::copy(entries.get(), entries.get() + count, larger.get());
        entries = std::move(larger);
    }
    // Takes the first alarm out, moves time to it and fires it.
    void fire_first() {
        Entry first = entries[--count];
        detail::clock.next_event = first_time();
        first.alarm->queued_ = false;
        detail::clock.now = first.when;
        note_change();
        first.alarm->fire_(first.alarm->context_);
    }
};

namespace {

// One-off events: an alarm each, with its action, in a pool whose entries never move. An id
// carries its entry's slot in its low bits and the moment's order above them, so a cancel finds
// its entry without a search and a stale id matches nothing.
struct OneOff {
    Alarm alarm;
    uint32_t slot;
    EventId id = 0;
    std::function<void()> action;
    OneOff(Alarm::Fire fire, uint32_t slot) : alarm(fire, this), slot(slot) {}
};
constexpr unsigned kSlotBits = 20;
constexpr EventId kSlotMask = (EventId(1) << kSlotBits) - 1;

struct Core {
    Timeline events;
    std::deque<OneOff> one_offs;
    std::vector<uint32_t> free_one_offs;

    // The cycle count at a moment since which the clock has not changed.
    uint64_t cycles_at_base = 0;
    Time base_time = 0;

    Handler handlers[kExceptionCount] = {};
    uint8_t priorities[kExceptionCount] = {};
    bool irq_enabled[kExceptionCount] = {};
    bool irq_pending[kExceptionCount] = {};
    // Exceptions pending, enabled (or always enabled) and with a handler, one bit each; their
    // count is in the clock, where a touch point looks first.
    uint32_t deliverable[kDeliverableWords] = {};
    std::vector<uint32_t> active;
    uint32_t primask = 0;
    uint32_t basepri = 0;
    uint64_t taken = 0;

    SysTick systick;

    Context harness;
    Context* current = nullptr;
    std::vector<Context*> contexts;
    Stop reason = Stop::None;
};

Core* core = nullptr;

[[gnu::noinline]] Core& create_state() {
    core = new Core();
    return *core;
}

inline Core& state() {
    if(__builtin_expect(core == nullptr, 0)) return create_state();
    return *core;
}

[[noreturn]] void fatal(const char* what) {
    fprintf(stderr, "twin: %s\n", what);
    abort();
}

void fire_next_event() {
    state().events.fire_first();
}

void advance_to(Time target) {
    Core& c = state();
    for(Time next = c.events.first_time(); next != kForever && next <= target; next = c.events.first_time()) {
        if(next > detail::clock.deadline) break;
        fire_next_event();
        take_interrupts();
    }
    if(target > detail::clock.deadline) {
        detail::clock.now = detail::clock.deadline;
        stop(Stop::Deadline);
    }
    if(target > detail::clock.now) detail::clock.now = target;
}

bool is_system_exception(uint32_t exception) {
    return exception < CPU_EXCEPTION_IRQ0;
}

bool can_fire(uint32_t exception) {
    Core& c = state();
    return c.irq_pending[exception] && (is_system_exception(exception) || c.irq_enabled[exception]) &&
           c.handlers[exception] != nullptr;
}

void update_deliverable(uint32_t exception) {
    Core& c = state();
    uint32_t& word = c.deliverable[exception / 32];
    uint32_t bit = 1u << (exception % 32);
    bool was = word & bit;
    bool now = can_fire(exception);
    if(was == now) return;
    word ^= bit;
    detail::clock.held = false;
    if(now) {
        detail::clock.deliverable++;
    } else {
        detail::clock.deliverable--;
    }
}

// Priority level below which an exception pre-empts what runs now (lower value = more urgent).
uint32_t execution_priority() {
    Core& c = state();
    uint32_t level = 256;
    if(!c.active.empty()) level = c.priorities[c.active.back()];
    if(c.basepri != 0 && c.basepri < level) level = c.basepri;
    if(c.primask) level = 0;
    return level;
}

void systick_fire() {
    Core& c = state();
    c.systick.last_fire = detail::clock.now;
    c.systick.event = schedule_at(detail::clock.now + c.systick.period, systick_fire);
    if(c.systick.interrupt) set_pending(kSysTick);
}

void context_trampoline() {
    Context* self = state().current;
    self->entry(self->argument);
    // Only the start-up code may return; tasks never do.
    stop(Stop::Returned);
}

}  // namespace


namespace {

[[gnu::noinline]] void set_in_full(Alarm* alarm, Time when) {
    state().events.set(alarm, when, detail::current_run);
}

}  // namespace

void Alarm::set_at(Time when) {
    if(when < detail::clock.now) when = detail::clock.now;
    if(__builtin_expect(core == nullptr || !core->events.place_at_once(this, when, detail::current_run), 0)) {
        set_in_full(this, when);
    }
}

void Alarm::cancel_queued() {
    core->events.remove(this);
}

namespace {

void fire_one_off(void* context) {
    OneOff& event = *static_cast<OneOff*>(context);
    // A cancel from inside the action no longer matches, and the action stays alive while it runs.
    event.id = 0;
    event.action();
    event.action = nullptr;
    state().free_one_offs.push_back(event.slot);
}

}  // namespace

EventId schedule_at(Time when, std::function<void()> action) {
    Core& c = state();
    uint32_t slot;
    if(c.free_one_offs.empty()) {
        slot = uint32_t(c.one_offs.size());
        if(slot > kSlotMask) fatal("too many pending events");
        c.one_offs.emplace_back(fire_one_off, slot);
    } else {
        slot = c.free_one_offs.back();
        c.free_one_offs.pop_back();
    }
    OneOff& event = c.one_offs[slot];
    event.action = std::move(action);
    event.alarm.set_at(when);
    event.id = (c.events.next_order << kSlotBits) | slot;
    return event.id;
}

EventId schedule_in(Time delay, std::function<void()> action) {
    return schedule_at(detail::clock.now + delay, std::move(action));
}

void cancel(EventId id) {
    Core& c = state();
    uint32_t slot = uint32_t(id & kSlotMask);
    if(id == 0 || slot >= c.one_offs.size()) return;
    OneOff& event = c.one_offs[slot];
    if(event.id != id) return;
    event.id = 0;
    event.alarm.cancel();
    event.action = nullptr;
    c.free_one_offs.push_back(slot);
}

void consume_in_full(Time duration) {
    advance_to(detail::clock.now + duration);
    take_interrupts();
}

namespace {

// The first point of the poll's microsecond grid at `time` or after it.
Time grid_point_at_or_after(Time time) {
    Time origin = detail::counter_poll.grid_origin;
    return origin + (time - origin + kMicrosecond - 1) / kMicrosecond * kMicrosecond;
}

// Leaves what the inline steps need after a full reading that sampled `sampled` cycles at now. The
// cycle count moves by exactly one microsecond's cycles a step only when the clock is a whole
// number of megahertz.
void note_counter_reading(uint32_t read_cycles, Time read_cost, uint64_t sampled) {
    detail::CounterPoll& poll = detail::counter_poll;
    uint32_t hz = detail::clock.core_hz;
    poll.steppable = poll.active && read_cost > 0 && read_cost <= kMicrosecond && hz % 1000000 == 0;
    poll.steps_alone = poll.steppable && (detail::clock.now - poll.grid_origin) % kMicrosecond == 0;
    poll.read_cycles = read_cycles;
    poll.read_cost = read_cost;
    poll.sample = detail::clock.now;
    poll.cycles = sampled;
    poll.cycles_a_step = hz / 1000000;
}

}  // namespace

uint64_t poll_cycle_counter_in_full(uint32_t read_cycles) {
    detail::CounterPoll& poll = detail::counter_poll;
    static CycleTime read_time;
    Time read_cost = read_time.of(read_cycles, detail::clock.core_hz);
    // Only a loop that reads nothing but the counter skips here.
    bool counter_only = detail::clock.reads == poll.reads + 1;
    poll.reads = detail::clock.reads;
    if(poll.active && counter_only) {
        // The counter is sampled once the read's cost is spent: on a point of the grid.
        Time sample = grid_point_at_or_after(detail::clock.now + read_cost);
        Time next = next_event_time();
        if(next > sample && sample <= detail::clock.deadline) {
            // Nothing happens up to the sample: the common step of a long wait.
            detail::clock.now = sample;
        } else {
            Time target = sample - read_cost;
            if(next < target) target = next;
            if(target > detail::clock.now) advance_to(target);
            consume(read_cost);
        }
    } else {
        consume(read_cost);
    }
    if(!poll.active) {
        poll.active = true;
        poll.grid_origin = detail::clock.now;
    }
    uint64_t sampled = cycles();
    note_counter_reading(read_cycles, read_cost, sampled);
    return sampled;
}

void set_core_clock_hz(uint32_t hz) {
    Core& c = state();
    c.cycles_at_base = cycles();
    c.base_time = detail::clock.now;
    detail::clock.core_hz = hz;
    detail::counter_poll.steppable = false;
    detail::counter_poll.steps_alone = false;
}

uint64_t cycles() {
    Core& c = state();
    Time elapsed = detail::clock.now - c.base_time;
    // The base moves on by whole seconds: elapsed * clock_hz would wrap after two minutes at 160 MHz.
    if(elapsed >= kSecond) {
        Time seconds = elapsed / kSecond;
        c.base_time += seconds * kSecond;
        c.cycles_at_base += seconds * detail::clock.core_hz;
        elapsed -= seconds * kSecond;
    }
    return c.cycles_at_base + elapsed * detail::clock.core_hz / kSecond;
}

void set_handler(uint32_t exception, Handler handler) {
    state().handlers[exception] = handler;
    update_deliverable(exception);
}

Handler handler(uint32_t exception) {
    return state().handlers[exception];
}

void set_priority(uint32_t exception, uint8_t priority_field) {
    state().priorities[exception] = priority_field;
    detail::clock.held = false;
}

uint8_t priority(uint32_t exception) {
    return state().priorities[exception];
}

void set_enabled(uint32_t exception, bool enabled) {
    state().irq_enabled[exception] = enabled;
    update_deliverable(exception);
    if(enabled) take_interrupts();
}

bool enabled(uint32_t exception) {
    return state().irq_enabled[exception];
}

void set_pending(uint32_t exception) {
    Core& c = state();
    if(c.irq_pending[exception]) return;
    c.irq_pending[exception] = true;
    update_deliverable(exception);
}

void clear_pending(uint32_t exception) {
    Core& c = state();
    if(!c.irq_pending[exception]) return;
    c.irq_pending[exception] = false;
    update_deliverable(exception);
}

bool pending(uint32_t exception) {
    return state().irq_pending[exception];
}

uint64_t interrupts_taken() {
    return state().taken;
}

void take_interrupts_now() {
    Core& c = state();
    while(detail::clock.deliverable && !detail::clock.held) {
        uint32_t level = execution_priority();
        uint32_t best = 0;
        uint32_t best_priority = level;
        for(uint32_t word = 0; word < kDeliverableWords; word++) {
            for(uint32_t bits = c.deliverable[word]; bits; bits &= bits - 1) {
                uint32_t exception = word * 32 + uint32_t(__builtin_ctz(bits));
                if(c.priorities[exception] < best_priority) {
                    best = exception;
                    best_priority = c.priorities[exception];
                }
            }
        }
        if(best == 0) {
            detail::clock.held = true;
            return;
        }
        clear_pending(best);
        c.taken++;
        poll_break();
        if(best == kPendSV) {
            // The context switch runs as thread-level code: it is only taken when nothing else
            // is active, and each task resumes exactly where it switched out.
            c.handlers[best]();
            continue;
        }
        c.active.push_back(best);
        c.handlers[best]();
        c.active.pop_back();
        detail::clock.held = false;
    }
}

void systick_configure(uint32_t reload, bool enable, bool interrupt) {
    Core& c = state();
    cancel(c.systick.event);
    c.systick.event = 0;
    c.systick.enabled = enable;
    c.systick.interrupt = interrupt;
    c.systick.period = (Time(reload) + 1) * kSecond / detail::clock.core_hz;
    if(enable) {
        c.systick.last_fire = detail::clock.now;
        c.systick.event = schedule_at(detail::clock.now + c.systick.period, systick_fire);
    }
}

bool systick_enabled() {
    return state().systick.enabled;
}

void context_switch(Context* to) {
    Core& c = state();
    Context* from = c.current;
    if(from == to) return;
    c.current = to;
    sim_context_swap(&from->stack_pointer, to->stack_pointer);
}

Context* context_current() {
    return state().current;
}

Context* context_create(void (*entry)(void*), void* argument, size_t stack_bytes) {
    stack_bytes = (stack_bytes + 4095) & ~size_t(4095);
    uint8_t* stack = stack_allocate(stack_bytes);
    memset(stack, kStackPattern, stack_bytes);
    Context* context = new Context{};
    context->entry = entry;
    context->argument = argument;
    context->stack = stack;
    context->stack_bytes = stack_bytes;
    // A first frame as sim_context_swap leaves it: registers to pop, then the return into the
    // trampoline with the stack aligned as after a call.
    uint64_t* top = reinterpret_cast<uint64_t*>(context->stack + stack_bytes);
    *--top = 0;
    *--top = reinterpret_cast<uint64_t>(context_trampoline);
    for(int i = 0; i < 6; i++) *--top = 0;
    uint32_t control[2] = {0x1F80, 0x037F};  // default MXCSR and x87 control word
    memcpy(--top, control, sizeof(control));
    context->stack_pointer = top;
    state().contexts.push_back(context);
    return context;
}

void context_destroy(Context* context) {
    Core& c = state();
    if(context == c.current) fatal("a context cannot destroy itself");
    for(auto it = c.contexts.begin(); it != c.contexts.end(); ++it) {
        if(*it == context) {
            c.contexts.erase(it);
            break;
        }
    }
    stack_release(context->stack, context->stack_bytes);
    delete context;
}

size_t context_unused_stack(Context* context) {
    size_t unused = 0;
    while(unused < context->stack_bytes && context->stack[unused] == kStackPattern) unused++;
    return unused;
}

size_t context_stack_size(Context* context) {
    return context->stack_bytes;
}

void wait_for_interrupt(Time limit) {
    Core& c = state();
    for(;;) {
        if(detail::clock.deliverable) return;
        if(c.events.empty()) {
            if(limit == kForever) stop(Stop::Idle);
            advance_to(limit);
            return;
        }
        Time next = c.events.first_time();
        if(next > limit) {
            advance_to(limit);
            return;
        }
        if(next > detail::clock.deadline) advance_to(next);
        fire_next_event();
    }
}

Time systick_period() {
    return state().systick.period;
}

void systick_pause() {
    Core& c = state();
    cancel(c.systick.event);
    c.systick.event = 0;
}

uint32_t systick_resume() {
    Core& c = state();
    uint32_t elapsed = uint32_t((detail::clock.now - c.systick.last_fire) / c.systick.period);
    c.systick.last_fire += Time(elapsed) * c.systick.period;
    c.systick.event = schedule_at(c.systick.last_fire + c.systick.period, systick_fire);
    return elapsed;
}

Time systick_last_fire() {
    return state().systick.last_fire;
}

Stop run(void (*device_main)(void*), void* argument, const RunLimits& limits) {
    delete core;
    core = nullptr;
    detail::current_run++;
    // The change count runs on across runs: a read remembered in the last one holds in none.
    uint64_t changes = detail::clock.changes;
    detail::clock = {};
    detail::clock.changes = changes + 1;
    detail::counter_poll = {};
    Core& c = state();
    detail::clock.deadline = limits.deadline;
    Context* main_context = context_create(device_main, argument, 1 << 20);
    c.current = &c.harness;
    context_switch(main_context);
    // Back here only through stop().
    Stop reason = c.reason;
    for(Context* context : std::vector<Context*>(c.contexts)) {
        stack_release(context->stack, context->stack_bytes);
        delete context;
    }
    c.contexts.clear();
    return reason;
}

void stop(Stop reason) {
    Core& c = state();
    c.reason = reason;
    c.current = nullptr;
    void* abandoned = nullptr;
    sim_context_swap(&abandoned, c.harness.stack_pointer);
    fatal("cannot return to the harness");
}

}  // namespace sim

// The firmware's view of the core.

extern "C" {

void cpu_irq_disable(void) {
    sim::state().primask = 1;
}

void cpu_irq_enable(void) {
    sim::state().primask = 0;
    sim::detail::clock.held = false;
    sim::take_interrupts();
}

uint32_t cpu_get_primask(void) {
    return sim::state().primask;
}

void cpu_set_primask(uint32_t primask) {
    sim::state().primask = primask & 1;
    sim::detail::clock.held = false;
    if(!primask) sim::take_interrupts();
}

uint32_t cpu_get_basepri(void) {
    return sim::state().basepri;
}

void cpu_set_basepri(uint32_t basepri) {
    uint32_t previous = sim::state().basepri;
    sim::state().basepri = basepri & 0xF0;
    sim::detail::clock.held = false;
    if(basepri == 0 || (previous != 0 && basepri > previous)) sim::take_interrupts();
}

uint32_t cpu_get_ipsr(void) {
    auto& active = sim::state().active;
    return active.empty() ? 0 : active.back();
}

void cpu_wait_for_interrupt(void) {
    // With interrupts off nothing can ever wake the core again: the device is halted.
    if(sim::state().primask) sim::stop(sim::Stop::Halted);
    sim::wait_for_interrupt(sim::kForever);
    sim::take_interrupts();
}

void cpu_breakpoint(void) {
    sim::stop(sim::Stop::Halted);
}

void cpu_barrier(void) {
    sim::take_interrupts();
}

void cpu_pend_context_switch(void) {
    sim::set_pending(CPU_EXCEPTION_PENDSV);
    sim::take_interrupts();
}

void cpu_capture_registers(uint32_t registers[12]) {
    for(int i = 0; i < 12; i++) registers[i] = 0;
}

uint32_t cpu_bus_address(const volatile void* pointer) {
    uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    if(address > 0xFFFFFFFFu) sim::fatal("pointer does not fit a 32-bit bus address");
    return static_cast<uint32_t>(address);
}

void* cpu_bus_pointer(uint32_t address) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

}  // extern "C"
