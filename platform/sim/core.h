#pragma once

// The twin's processor core: virtual time with its queue of device events, the exception and
// interrupt controller state (pending, enabled, priorities, PRIMASK, BASEPRI, the active
// exception), the system tick timer, execution contexts and the end of a run.
//
// Everything is single-threaded: the firmware's tasks are contexts switched on one host thread,
// so the same inputs give the same run. Time moves only when code consumes it (a busy-wait, a
// timed register) or when the processor sleeps, which jumps straight to the next event.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sim {

using Time = uint64_t;  // nanoseconds of virtual time since power-on
constexpr Time kMicrosecond = 1000;
constexpr Time kMillisecond = 1000 * kMicrosecond;
constexpr Time kSecond = 1000 * kMillisecond;
constexpr Time kForever = ~Time(0);

constexpr uint32_t kExceptionCount = 16 + 128;

// What every register access looks at, kept where the accessors can inline it.
namespace detail {
struct Clock {
    Time now = 0;
    uint64_t reads = 0;        // register reads, for the poll rule
    uint32_t deliverable = 0;  // exceptions pending, enabled and with a handler
    bool held = false;         // none of them can pre-empt at the current execution priority
    uint32_t core_hz = 4000000;
    Time next_event = ~Time(0);  // the moment of the board's next device event
    Time deadline = ~Time(0);    // of the run
    uint64_t changes = 0;        // counts what may change a register's value (see note_change)
};
extern Clock clock;

// The poll in progress once it has read the cycle counter (see the poll rule below), and what its
// last counter reading leaves for the common steps of a wait to be taken inline: the next reading
// samples one microsecond later, while no event and not the deadline falls before that. The full
// rule sets `steppable` and `steps_alone` after each reading; the poll's end and a clock change
// clear both.
struct CounterPoll {
    bool active = false;     // the poll in progress has read the counter
    Time grid_origin = 0;    // its first reading: the origin of its microsecond grid
    bool steppable = false;
    bool steps_alone = false;  // steppable, and the last reading sampled a point of the grid
    uint64_t reads = 0;      // the read count at the last reading
    uint32_t read_cycles = 0;  // what that reading took, in core cycles
    Time read_cost = 0;      // and in time
    Time sample = 0;         // the moment it sampled
    uint64_t cycles = 0;     // the cycle count at `sample`
    uint64_t cycles_a_step = 0;
};
extern CounterPoll counter_poll;
extern uint32_t current_run;  // numbers the runs: an alarm set in an earlier run is not pending
}  // namespace detail

inline Time now() {
    return detail::clock.now;
}

// The duration of `cycles` cycles of a `hz` clock, rounded down (a clock of 0 Hz counts as 1 Hz),
// kept for the last pair asked: a model asks the same again and again (a frame, a timer's period),
// and the 64-bit division would cost more than the rest of its event.
class CycleTime {
public:
    Time of(uint64_t cycles, uint64_t hz) {
        if(cycles != cycles_ || hz != hz_) {
            cycles_ = cycles;
            hz_ = hz;
            time_ = cycles * kSecond / (hz ? hz : 1);
        }
        return time_;
    }

private:
    uint64_t cycles_ = 0;
    uint64_t hz_ = 0;
    Time time_ = 0;
};

// A device event source with one pending moment, made once by its model: setting it again moves
// the moment, and nothing is allocated per event. The timeline is one list of alarms in firing
// order, so the next event of the whole board is at its end.
class Alarm {
public:
    using Fire = void (*)(void* context);
    Alarm(Fire fire, void* context) : fire_(fire), context_(context) {}
    ~Alarm() { cancel(); }
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    // Fires at `when` (not before now); a pending moment is replaced.
    void set_at(Time when);
    void set_in(Time delay) { set_at(now() + delay); }
    void cancel() {
        if(pending()) cancel_queued();
    }
    bool pending() const { return run_ == detail::current_run && queued_; }
    Time when() const { return pending() ? when_ : kForever; }

private:
    friend struct Timeline;
    void cancel_queued();
    Fire fire_;
    void* context_;
    Time when_ = kForever;
    bool queued_ = false;
    uint32_t run_ = 0;  // the run whose timeline holds it
};

// A member function as an alarm's action: Alarm alarm{sim::method<&Model::tick>, this}.
template <auto Method, class T>
void method_of(void* self) {
    (static_cast<T*>(self)->*Method)();
}
template <auto Method>
struct MethodTraits;
template <class T, void (T::*Method)()>
struct MethodTraits<Method> {
    static constexpr Alarm::Fire fire = method_of<Method, T>;
};
template <auto Method>
constexpr Alarm::Fire method = MethodTraits<Method>::fire;

using EventId = uint64_t;
// Device events fire in time order, and in the order they were set at equal times. One-off events
// with any action; models with a recurring event keep an Alarm instead.
EventId schedule_at(Time when, std::function<void()> action);
EventId schedule_in(Time delay, std::function<void()> action);
void cancel(EventId id);
// Running code spent `duration`: fires the events that fall due and takes interrupts.
// (Inline below: short of the next event, it only moves time on.)
inline void consume(Time duration);
void consume_in_full(Time duration);
// Virtual time of the next device event; kForever when none is scheduled.
inline Time next_event_time() {
    return detail::clock.next_event;
}

// Something that a register read may show has happened outside the reads themselves: a device
// event fired, a poll ended (a write, a popping read, an interrupt) or a model took an input of
// its own (a store into the flash). A read remembered since the last change still holds.
inline void note_change() {
    detail::clock.changes++;
}
inline uint64_t changes() {
    return detail::clock.changes;
}

// Busy-waits. Firmware that spins re-reads registers until something changes; on the twin a
// change can only come from a device event or an interrupt, so a poll whose reads have seen no
// change may skip virtual time ahead instead of spending it read by read. The rule that keeps a
// skip invisible to the firmware:
//  - a poll is the reads since the last thing the firmware could observe changing: a register
//    write, a read that changes a register (a FIFO pop), an interrupt taken;
//  - events are never skipped: a skip stops at the next device event, fires it and takes its
//    interrupts before the read returns;
//  - once a poll has read the cycle counter it may be racing a timeout that the firmware counts
//    itself. The firmware's timeouts are whole microseconds from a counter reading, so such a
//    poll moves on a grid of whole microseconds from its first counter reading: a timeout of N
//    microseconds is seen on the N-th microsecond after its start, as on the device, and an event
//    that falls before it is seen before it.
// Ends the poll in progress (and counts as a change).
inline void poll_break() {
    note_change();
    detail::counter_poll.active = false;
    detail::counter_poll.steppable = false;
    detail::counter_poll.steps_alone = false;
}
// A register read starts (the cycle counter skips only when nothing else was read since its
// last reading: in a loop that also reads a status register, that read does the skipping).
inline void poll_note_read() {
    detail::clock.reads++;
}
// A reading of the cycle counter by the rule above, its common steps alone (false where the full
// rule must decide), and the two together; all for a reading already counted as a register read,
// which takes `read_cycles` core cycles. Each returns the core cycles at the moment the counter is
// sampled: repeated readings in one poll skip ahead on the poll's microsecond grid.
uint64_t poll_cycle_counter_in_full(uint32_t read_cycles);
inline bool poll_cycle_counter_step(uint32_t read_cycles, uint64_t& cycles) {
    detail::CounterPoll& poll = detail::counter_poll;
    Time now = detail::clock.now;
    Time sample = poll.sample + kMicrosecond;
    // A loop of nothing but counter readings steps from grid point to grid point (the common case
    // first); in a loop that also reads a status register, that read has skipped to the next grid
    // point and the reading spends its cost from there.
    bool lands = detail::clock.reads == poll.reads + 1
                     ? poll.steps_alone && now == poll.sample
                     : poll.steppable && now + poll.read_cost == sample &&
                           !(detail::clock.deliverable && !detail::clock.held);
    if(!lands || read_cycles != poll.read_cycles || sample >= detail::clock.next_event ||
       sample > detail::clock.deadline) {
        return false;
    }
    poll.reads = detail::clock.reads;
    poll.sample = sample;
    cycles = poll.cycles += poll.cycles_a_step;
    detail::clock.now = sample;
    return true;
}
inline uint64_t poll_cycle_counter_counted(uint32_t read_cycles) {
    uint64_t cycles;
    return poll_cycle_counter_step(read_cycles, cycles) ? cycles : poll_cycle_counter_in_full(read_cycles);
}
// Where a quiet poll that wants to skip to `wanted` may go: no further than the grid allows.
inline Time poll_skip_limit(Time wanted) {
    const detail::CounterPoll& poll = detail::counter_poll;
    if(!poll.active) return wanted;
    Time grid = poll.grid_origin + ((detail::clock.now - poll.grid_origin) / kMicrosecond + 1) * kMicrosecond;
    return wanted < grid ? wanted : grid;
}

// The skip of a poll whose read would return what it returned last, with nothing changed since
// and the block's next change at `until`: to the poll's next grid point, when that comes before
// `until` and before any event, and no interrupt waits. Counts the read; false where the full read
// must be made instead (it would see the change, the event or the interrupt).
inline bool poll_skip_unchanged(Time until) {
    if(detail::clock.deliverable && !detail::clock.held) return false;
    Time target = poll_skip_limit(until);
    if(target >= until || target >= detail::clock.next_event || target > detail::clock.deadline) return false;
    detail::clock.reads++;
    detail::clock.now = target;
    return true;
}

// The core clock, for the cycle counter and the tick timer. Set by the clock controller model.
inline uint32_t core_clock_hz() {
    return detail::clock.core_hz;
}
void set_core_clock_hz(uint32_t hz);
// Cycles at the core clock since power-on (clock changes are accounted piecewise).
uint64_t cycles();

// Exception and interrupt controller. Exception numbers: 16 + IRQ number for device interrupts.
using Handler = void (*)();
void set_handler(uint32_t exception, Handler handler);
Handler handler(uint32_t exception);
void set_priority(uint32_t exception, uint8_t priority_field);
uint8_t priority(uint32_t exception);
void set_enabled(uint32_t exception, bool enabled);
bool enabled(uint32_t exception);
void set_pending(uint32_t exception);
void clear_pending(uint32_t exception);
bool pending(uint32_t exception);
// A point at which the running code can be interrupted.
void take_interrupts_now();
inline void take_interrupts() {
    if(detail::clock.deliverable && !detail::clock.held) take_interrupts_now();
}

inline void consume(Time duration) {
    Time target = detail::clock.now + duration;
    if(target < detail::clock.next_event && target <= detail::clock.deadline) {
        detail::clock.now = target;
        take_interrupts();
        return;
    }
    consume_in_full(duration);
}
// Interrupts delivered since power-on.
uint64_t interrupts_taken();

// The system tick timer: fires every (reload + 1) core cycles while enabled.
void systick_configure(uint32_t reload, bool enable, bool interrupt);
bool systick_enabled();

// How a run ended.
enum class Stop {
    None,
    Halted,    // interrupts off and waiting for ever: a crash report's end
    Reset,     // the firmware requested a system reset
    Idle,      // nothing left that could ever happen
    Deadline,  // virtual time reached the run's limit
    Returned,  // the device's main function returned
};

struct RunLimits {
    Time deadline = 600 * kSecond;
};

// Runs `device_main` as the device's start-up code on a fresh core until it stops.
Stop run(void (*device_main)(void* argument), void* argument, const RunLimits& limits);
// Ends the run from anywhere in the device.
[[noreturn]] void stop(Stop reason);

// Execution contexts (the device's main stack and one per task).
struct Context;
Context* context_create(void (*entry)(void* argument), void* argument, size_t stack_bytes);
void context_destroy(Context* context);
void context_switch(Context* to);
Context* context_current();
size_t context_unused_stack(Context* context);
size_t context_stack_size(Context* context);

// For the kernel's port: the processor's wait and the tick timer's tickless mode.
// Waits like WFI until an interrupt is pending or `limit` passes (kForever: no limit).
void wait_for_interrupt(Time limit);
Time systick_period();
Time systick_last_fire();
void systick_pause();
// Restarts the tick in phase; returns the whole periods that passed while paused.
uint32_t systick_resume();

}  // namespace sim
