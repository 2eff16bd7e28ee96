/*
 * Provides cycle-counter timing, system reset and the jump into other code. Delays and timers turn
 * microseconds into cycles through SystemCoreClock and compare counter differences, so they work
 * with interrupts masked but need mavo_hal_cortex_init_early first.
 */
#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"

#include "lib/mavo/core/base.h"
#include "lib/mavo/core/check.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"
#include "platform/cpu/cpu.h"
#include "targets/main_board/mavo_hal/mavo_hal_clock.h"

#define CORTEX_NVIC_REGISTERS 16u
// The processor ignores writes to AIRCR that lack this key.
#define CORTEX_AIRCR_KEY (0x5FAu << SCB_AIRCR_VECTKEY_Pos)

// Start addresses of the jump targets.
static const uint32_t cortex_jump_addresses[] = {
    0x0BF90000u,  // built-in boot loader
    0x20000000u,  // SRAM
    0x08000000u,  // internal flash
};

void mavo_hal_cortex_init_early(void) {
    // Trace must be enabled before the cycle counter's registers can be used.
    CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
    DWT->CYCCNT = 0;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    FLASH->ACR |= FLASH_ACR_PRFTEN;
    ICACHE->CR |= ICACHE_CR_WAYSEL;
    ICACHE->CR |= ICACHE_CR_EN;
}

static uint32_t cortex_cycles(uint32_t microseconds) {
    // Multiplied in 64 bits so that overflow is caught, not wrapped. At 160 MHz the longest span
    // is 26843545 us, about 26.8 s.
    uint64_t cycles = (uint64_t)microseconds * (SystemCoreClock / 1000000u);
    mavo_check(cycles <= UINT32_MAX);
    return (uint32_t)cycles;
}

void mavo_hal_cortex_delay_us(uint32_t microseconds) {
    uint32_t cycles = cortex_cycles(microseconds);
    uint32_t start = DWT->CYCCNT;
    // Unsigned subtraction survives a counter wrap: from 0xFFFFFFF0 to 0x10 gives 32 cycles.
    while((uint32_t)(DWT->CYCCNT - start) < cycles) {
    }
}

MavoHalCortexTimer mavo_hal_cortex_timer_get(uint32_t timeout_us) {
    MavoHalCortexTimer cortex_timer;
    cortex_timer.value = cortex_cycles(timeout_us);
    cortex_timer.start = DWT->CYCCNT;
    return cortex_timer;
}

bool mavo_hal_cortex_timer_is_expired(MavoHalCortexTimer cortex_timer) {
    return (uint32_t)(DWT->CYCCNT - cortex_timer.start) >= cortex_timer.value;
}

void mavo_hal_cortex_system_reset(void) {
    cpu_barrier();
    SCB->AIRCR = CORTEX_AIRCR_KEY | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) | SCB_AIRCR_SYSRESETREQ_Msk;
    cpu_barrier();
    for(;;) {
        cpu_wait_for_interrupt();
    }
}

void mavo_hal_cortex_jump(MavoHalCortexJumpType type) {
    mavo_check((uint32_t)type < MAVO_ARRAY_SIZE(cortex_jump_addresses), "Invalid parameter");
    uint32_t address = cortex_jump_addresses[type];

    // The tick and all interrupts are stopped and cleared before the vector table moves, so
    // nothing left pending here reaches the target's handlers.
    SysTick->CTRL = 0;
    for(uint32_t i = 0; i < CORTEX_NVIC_REGISTERS; i++) {
        NVIC->ICER[i] = 0xFFFFFFFFu;
        NVIC->ICPR[i] = 0xFFFFFFFFu;
    }
    // The USB-C dead-battery pull-downs keep the port alive for the code we jump to.
    PWR->UCPDR &= ~(uint32_t)PWR_UCPDR_UCPD_DBDIS;
    ICACHE->CR |= ICACHE_CR_CACHEINV;
    ICACHE->CR &= ~(uint32_t)ICACHE_CR_EN;

    SCB->VTOR = address;
    cpu_barrier();
    // By the Cortex-M layout, entry 0 is the initial stack pointer and entry 1 the reset handler.
    const uint32_t* vectors = (const uint32_t*)cpu_bus_pointer(address);
    // The device loads the stack pointer from vectors[0] here; the twin's contexts keep theirs.
    void (*entry)(void) = (void (*)(void))cpu_bus_pointer(vectors[1]);
    entry();
    for(;;) {
        cpu_wait_for_interrupt();
    }
}
