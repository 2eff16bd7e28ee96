// The Cortex-M33 core's blocks: interrupt controller, system control (vector table, reset
// request, priorities, fault status), tick timer, trace cycle counter, debug control, memory
// protection unit; and the chip's debug unit.
//
// Rules of the part it enforces: AIRCR takes a write only with its key (a reset request stops
// the run); interrupts are delivered by priority against PRIMASK, BASEPRI and the active
// priority; the cycle counter runs only with trace enabled (DEMCR TRCENA and DWT CYCCNTENA).
// Not modelled: memory protection (MPU regions are kept, accesses are not checked against them),
// fault exceptions from the firmware's own code (bus, usage, alignment), sleep-on-exit, the
// security extension, vector-table alignment.

#include "platform/stm32u5/cortex_model.h"

#include "platform/chip/cortex.h"
#include "platform/cpu/cpu.h"
#include "platform/stm32u5/block.h"
#include "platform/stm32u5/models.h"

namespace stm32u5 {

namespace {

constexpr uint32_t kCpuId = 0x410FD214;  // Cortex-M33 r0p4
constexpr uint32_t kMpuRegions = 8;
// A read of the cycle counter is a few cycles of the core.
constexpr uint32_t kCycleCounterReadCycles = 4;
constexpr uint32_t kDeviceId = 0x20016481;  // STM32U59x/5Ax, revision X

class Nvic : public Block {
public:
    Nvic() : Block("NVIC", 0xE000E100, 0x4F0) {}

    uint32_t read(uint32_t offset) override {
        unsigned group = (offset & 0x7F) / 4;
        switch(offset & ~0x7Fu) {
        case 0x000:
        case 0x080: return bits(group, sim::enabled);
        case 0x100:
        case 0x180: return bits(group, sim::pending);
        case 0x200: {
            uint32_t active = cpu_get_ipsr();
            return active >= 16 && (active - 16) / 32 == group ? 1u << ((active - 16) % 32) : 0;
        }
        default: break;
        }
        if(offset >= 0x300 && offset < 0x300 + 496) {
            uint32_t value = 0;
            for(unsigned i = 0; i < 4; i++) value |= uint32_t(sim::priority(exception(offset - 0x300 + i))) << (8 * i);
            return value;
        }
        return stored(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        unsigned group = (offset & 0x7F) / 4;
        auto each = [&](auto action) {
            for(unsigned bit = 0; bit < 32; bit++) {
                uint32_t line = group * 32 + bit;
                if((value >> bit) & 1 && 16 + line < sim::kExceptionCount) action(16 + line);
            }
        };
        switch(offset & ~0x7Fu) {
        case 0x000: each([](uint32_t e) { sim::set_enabled(e, true); }); return;
        case 0x080: each([](uint32_t e) { sim::set_enabled(e, false); }); return;
        case 0x100: each([](uint32_t e) { sim::set_pending(e); }); return;
        case 0x180: each([](uint32_t e) { sim::clear_pending(e); }); return;
        default: break;
        }
        if(offset >= 0x300 && offset < 0x300 + 496) {
            for(unsigned i = 0; i < 4; i++) {
                uint32_t e = exception(offset - 0x300 + i);
                if(e < sim::kExceptionCount) sim::set_priority(e, uint8_t(value >> (8 * i)) & 0xF0);
            }
        }
        store(offset, value);
    }

private:
    static uint32_t exception(uint32_t irq) { return 16 + irq; }

    static uint32_t bits(unsigned group, bool (*query)(uint32_t)) {
        uint32_t value = 0;
        for(unsigned bit = 0; bit < 32; bit++) {
            uint32_t e = 16 + group * 32 + bit;
            if(e < sim::kExceptionCount && query(e)) value |= 1u << bit;
        }
        return value;
    }
};

// The software trigger register sits apart from the rest of the interrupt controller.
class SoftwareTrigger : public Block {
public:
    SoftwareTrigger() : Block("NVIC_STIR", 0xE000EF00, 4) {}
    void write(uint32_t, uint32_t value) override {
        if(16 + (value & 0x1FF) < sim::kExceptionCount) sim::set_pending(16 + (value & 0x1FF));
    }
};

class Scb : public Block {
public:
    Scb() : Block("SCB", 0xE000ED00, 0x90) {}

    void reset() override {
        Block::reset();
        store(0x00, kCpuId);
    }

    uint32_t read(uint32_t offset) override {
        switch(offset) {
        case 0x04: {
            uint32_t value = cpu_get_ipsr() & SCB_ICSR_VECTACTIVE_Msk;
            if(sim::pending(CPU_EXCEPTION_PENDSV)) value |= SCB_ICSR_PENDSVSET_Msk;
            if(sim::pending(CPU_EXCEPTION_SYSTICK)) value |= SCB_ICSR_PENDSTSET_Msk;
            return value;
        }
        case 0x0C: return (stored(offset) & 0x0000FFFF) | (0xFA05u << 16);
        case 0x18:
        case 0x1C:
        case 0x20: {
            uint32_t value = 0;
            for(unsigned i = 0; i < 4; i++) value |= uint32_t(sim::priority(4 + offset - 0x18 + i)) << (8 * i);
            return value;
        }
        default: return stored(offset);
        }
    }

    void write(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case 0x00: return;
        case 0x04:
            if(value & SCB_ICSR_PENDSVSET_Msk) sim::set_pending(CPU_EXCEPTION_PENDSV);
            if(value & SCB_ICSR_PENDSVCLR_Msk) sim::clear_pending(CPU_EXCEPTION_PENDSV);
            if(value & SCB_ICSR_PENDSTSET_Msk) sim::set_pending(CPU_EXCEPTION_SYSTICK);
            if(value & SCB_ICSR_PENDSTCLR_Msk) sim::clear_pending(CPU_EXCEPTION_SYSTICK);
            if(value & SCB_ICSR_PENDNMISET_Msk) sim::set_pending(2);
            return;
        case 0x08:
            store(offset, value & SCB_VTOR_TBLOFF_Msk);
            install_vectors(value & SCB_VTOR_TBLOFF_Msk);
            return;
        case 0x0C:
            if((value >> 16) != SCB_AIRCR_VECTKEY_VALUE) return;
            store(offset, value & (SCB_AIRCR_PRIGROUP_Msk | SCB_AIRCR_BFHFNMINS_Msk | SCB_AIRCR_PRIS_Msk));
            if(value & SCB_AIRCR_SYSRESETREQ_Msk) sim::stop(sim::Stop::Reset);
            return;
        case 0x18:
        case 0x1C:
        case 0x20:
            for(unsigned i = 0; i < 4; i++) sim::set_priority(4 + offset - 0x18 + i, uint8_t(value >> (8 * i)) & 0xF0);
            store(offset, value);
            return;
        case 0x28:
        case 0x2C: store(offset, stored(offset) & ~value); return;  // write 1 to clear
        default: store(offset, value); return;
        }
    }

private:
    // The table holds 32-bit handler addresses; entry 0 is the initial stack pointer.
    static void install_vectors(uint32_t table) {
        const uint32_t* entries = static_cast<const uint32_t*>(cpu_bus_pointer(table));
        for(uint32_t e = 2; e < sim::kExceptionCount; e++) {
            sim::set_handler(e, reinterpret_cast<sim::Handler>(uintptr_t(entries[e])));
        }
    }
};

class SysTickModel : public Block {
public:
    SysTickModel() : Block("SysTick", 0xE000E010, 0x10) {}

    void reset() override {
        Block::reset();
        store(0xC, 0x40000000);  // no reference clock; no calibration value
        last_seen_fire_ = 0;
    }

    uint32_t read(uint32_t offset) override {
        if(offset == 0x0) {
            uint32_t value = stored(0) & (SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_CLKSOURCE_Msk);
            if(sim::systick_enabled()) value |= SysTick_CTRL_ENABLE_Msk;
            if(sim::systick_enabled() && sim::systick_last_fire() != last_seen_fire_) {
                value |= SysTick_CTRL_COUNTFLAG_Msk;
                last_seen_fire_ = sim::systick_last_fire();
            }
            return value;
        }
        if(offset == 0x8) {
            if(!sim::systick_enabled()) return stored(0x8);
            uint64_t period = sim::systick_period();
            uint64_t into = period ? (sim::now() - sim::systick_last_fire()) % period : 0;
            uint64_t reload = stored(0x4) & SysTick_LOAD_RELOAD_Msk;
            uint64_t elapsed_cycles = into * sim::core_clock_hz() / sim::kSecond;
            return uint32_t(elapsed_cycles >= reload ? 0 : reload - elapsed_cycles);
        }
        return stored(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        if(offset == 0x0) {
            store(0, value);
            apply();
        } else if(offset == 0x4) {
            store(0x4, value & SysTick_LOAD_RELOAD_Msk);
        } else if(offset == 0x8) {
            store(0x8, 0);
            if(sim::systick_enabled()) apply();
        }
    }

    // The tick counts core cycles; a new core clock changes its period.
    void follow_clock() {
        if(sim::systick_enabled()) apply();
    }

private:
    void apply() {
        uint32_t control = stored(0);
        sim::systick_configure(stored(0x4) & SysTick_LOAD_RELOAD_Msk, control & SysTick_CTRL_ENABLE_Msk,
                               control & SysTick_CTRL_TICKINT_Msk);
    }

    sim::Time last_seen_fire_ = 0;
};

class Dwt : public Block {
public:
    Dwt() : Block("DWT", 0xE0001000, 0x1000) {}

    void reset() override {
        Block::reset();
        origin_ = 0;
        frozen_ = 0;
        publish();
    }

    // The general path, which has counted the read already (a part of the word, say): the
    // registry answers whole-word readings of the running counter on its own path. Reading the
    // counter takes a few cycles; a loop that only reads it (a delay, a wait for an interrupt's
    // flag) skips ahead by the core's poll rule.
    uint32_t read(uint32_t offset) override {
        if(offset != 0x04) return stored(offset);
        if(!counting()) return frozen_;
        return uint32_t(sim::poll_cycle_counter_counted(kCycleCounterReadCycles) - origin_);
    }

    void write(uint32_t offset, uint32_t value) override {
        if(offset == 0x04) {
            origin_ = sim::cycles() - value;
            frozen_ = value;
        } else if(offset == 0x00) {
            bool was = counting();
            store(0, value);
            if(was && !counting()) frozen_ = uint32_t(sim::cycles() - origin_);
            if(!was && counting()) origin_ = sim::cycles() - frozen_;
        } else {
            store(offset, value);
        }
        publish();
    }

    bool counting() const;
    // Tells the registry's path for the counter whether it runs and from where.
    void publish() const { cycle_counter_follow(counting(), origin_); }

private:
    uint64_t origin_ = 0;
    uint32_t frozen_ = 0;
};

class DebugControl : public Block {
public:
    DebugControl() : Block("CoreDebug", 0xE000EDF0, 0x20) {}

    void reset() override;

    uint32_t read(uint32_t offset) override {
        if(offset == 0x0) return debugger_ ? CoreDebug_DHCSR_C_DEBUGEN_Msk : 0;
        return stored(offset);
    }

    // TRCENA in DEMCR starts and stops the cycle counter too.
    void write(uint32_t offset, uint32_t value) override;

    bool trace_enabled() const { return stored(0xC) & CoreDebug_DEMCR_TRCENA_Msk; }

    bool debugger_ = false;
};

class Mpu : public Block {
public:
    Mpu() : Block("MPU", 0xE000ED90, 0x38) {}

    void reset() override {
        Block::reset();
        for(auto& region : regions) region = {};
        store(0x0, kMpuRegions << MPU_TYPE_DREGION_Pos);
    }

    uint32_t read(uint32_t offset) override {
        unsigned alias = alias_of(offset);
        if(alias == kNoAlias) return stored(offset);
        MpuRegion& region = regions[(stored(0x8) & ~3u) + alias];
        return (offset & 4) ? region.rbar : region.rlar;
    }

    void write(uint32_t offset, uint32_t value) override {
        if(offset == 0x0) return;
        unsigned alias = alias_of(offset);
        if(alias == kNoAlias) {
            store(offset, offset == 0x8 ? value % kMpuRegions : value);
            return;
        }
        unsigned number = ((alias == 0 ? stored(0x8) : stored(0x8) & ~3u) + alias) % kMpuRegions;
        MpuRegion& region = regions[number];
        ((offset & 4) ? region.rbar : region.rlar) = value;
    }

    MpuRegion regions[kMpuRegions] = {};

private:
    static constexpr unsigned kNoAlias = ~0u;
    // RBAR/RLAR at 0x0C/0x10 and their aliases for the three following regions.
    static unsigned alias_of(uint32_t offset) {
        if(offset < 0x0C || offset > 0x28) return kNoAlias;
        return (offset - 0x0C) / 8;
    }
};

class Dbgmcu : public Block {
public:
    Dbgmcu() : Block("DBGMCU", 0xE0044000, 0x108) {}
    void reset() override {
        Block::reset();
        store(0, kDeviceId);
    }
    void write(uint32_t offset, uint32_t value) override {
        if(offset != 0) store(offset, value);
    }
};

struct Cortex {
    Nvic nvic;
    SoftwareTrigger software_trigger;
    Scb scb;
    SysTickModel systick;
    Dwt dwt;
    DebugControl core_debug;
    Mpu mpu;
    Dbgmcu dbgmcu;
    Block fpu{"FPU", 0xE000EF30, 0x1C};
};
Cortex* cortex = nullptr;

bool Dwt::counting() const {
    return (stored(0) & DWT_CTRL_CYCCNTENA_Msk) && cortex->core_debug.trace_enabled();
}

void DebugControl::reset() {
    Block::reset();
    cortex->dwt.publish();
}

void DebugControl::write(uint32_t offset, uint32_t value) {
    store(offset, value);
    cortex->dwt.publish();
}

}  // namespace

void install_cortex() {
    cortex = new Cortex();
    Cortex& c = *cortex;
    for(Block* block : {(Block*)&c.nvic, (Block*)&c.software_trigger, (Block*)&c.scb, (Block*)&c.systick, (Block*)&c.dwt, (Block*)&c.core_debug,
                        (Block*)&c.mpu, (Block*)&c.dbgmcu, &c.fpu}) {
        register_block(block);
    }
    register_cycle_counter(c.dwt.base() + 0x04, kCycleCounterReadCycles);
}

void cortex_power_on() {
    cortex->core_debug.debugger_ = false;
}

void systick_follow_clock() {
    cortex->systick.follow_clock();
}

void cortex_set_fault_status(uint32_t cfsr, uint32_t hfsr, uint32_t mmfar, uint32_t bfar) {
    cortex->scb.store(0x28, cfsr);
    cortex->scb.store(0x2C, hfsr);
    cortex->scb.store(0x34, mmfar);
    cortex->scb.store(0x38, bfar);
}

MpuRegion cortex_mpu_region(unsigned number) {
    return cortex->mpu.regions[number % kMpuRegions];
}

bool cortex_mpu_enabled() {
    return cortex->mpu.stored(0x4) & MPU_CTRL_ENABLE_Msk;
}

void cortex_set_debugger_attached(bool attached) {
    cortex->core_debug.debugger_ = attached;
}

}  // namespace stm32u5
