/*
 * Sets up pins and turns external-interrupt lines into callbacks. Pin set-up converts the port
 * address and one-bit pin mask into a port index and a line number, then rewrites that pin's
 * register fields inside a critical section. For interrupts, a pin is first put in an interrupt
 * mode, which routes its line and picks the edges, and is then given a callback, which unmasks the
 * line. The handlers at the end find the callback by line number alone, so pins with the same
 * number on different ports share one slot.
 */
#include "targets/main_board/mavo_hal/mavo_hal_gpio.h"

#include "lib/mavo/core/check.h"
#include "platform/cpu/cpu.h"

#define GPIO_PORT_COUNT 10u
#define GPIO_LINE_COUNT 16u

typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioInterrupt;

// Indexed by line number. mavo_hal_gpio_add_int_callback fills a slot and the interrupt handlers
// read it, hence volatile. Nothing here empties a slot again.
static volatile GpioInterrupt gpio_interrupts[GPIO_LINE_COUNT];

// Standby pull-up and pull-down registers of each port, in port order.
static Register32* gpio_standby_pull_up(uint32_t port) {
    // There is no bounds check here: the port has to come from gpio_port_index, which keeps it
    // below 10.
    Register32* const registers[GPIO_PORT_COUNT] = {
        &PWR->PUCRA, &PWR->PUCRB, &PWR->PUCRC, &PWR->PUCRD, &PWR->PUCRE,
        &PWR->PUCRF, &PWR->PUCRG, &PWR->PUCRH, &PWR->PUCRI, &PWR->PUCRJ,
    };
    return registers[port];
}

static Register32* gpio_standby_pull_down(uint32_t port) {
    Register32* const registers[GPIO_PORT_COUNT] = {
        &PWR->PDCRA, &PWR->PDCRB, &PWR->PDCRC, &PWR->PDCRD, &PWR->PDCRE,
        &PWR->PDCRF, &PWR->PDCRG, &PWR->PDCRH, &PWR->PDCRI, &PWR->PDCRJ,
    };
    return registers[port];
}

// Gives 0 for GPIOA, 1 for the port one stride above it and so on. An address that is not a whole
// number of strides from GPIOA, or is ten or more strides above it, fails the check.
static uint32_t gpio_port_index(const GpioPin* gpio) {
    uint32_t offset = cpu_bus_address(gpio->port) - cpu_bus_address(GPIOA);
    uint32_t index = offset / GPIO_PORT_STRIDE;
    mavo_check(offset % GPIO_PORT_STRIDE == 0 && index < GPIO_PORT_COUNT);
    return index;
}

static uint32_t gpio_pin_number(const GpioPin* gpio) {
    // Exactly one bit may be set: 0x0020 gives 5, while 0x0030 & 0x002F leaves 0x0020 and fails.
    // Zero is ruled out because __builtin_ctz(0) is undefined.
    mavo_check(gpio->pin != 0 && (gpio->pin & (gpio->pin - 1)) == 0);
    return (uint32_t)__builtin_ctz(gpio->pin);
}

// The line's 8-bit port selector in the external-interrupt routing registers.
static Register32* gpio_exti_route(uint32_t line, uint32_t* shift) {
    *shift = (line % 4u) * 8u;
    return &EXTI->EXTICR[line / 4u];
}

static bool gpio_exti_routed_to(uint32_t line, uint32_t port) {
    uint32_t shift;
    Register32* route = gpio_exti_route(line, &shift);
    return ((*route >> shift) & 0xFFu) == port;
}

// Rewrites one field and keeps the rest: shift 10 and width 2 give the mask 0xC00. Value bits
// beyond the width are cut off. The read and write are separate steps, so the caller has to hold a
// critical section.
static void gpio_set_field(Register32* reg, uint32_t shift, uint32_t width, uint32_t value) {
    uint32_t mask = ((1u << width) - 1u) << shift;
    *reg = (*reg & ~mask) | ((value << shift) & mask);
}

// Relies on the enum order, in which the interrupt and event modes come after the others.
static bool gpio_mode_is_exti(GpioMode mode) {
    return mode >= GpioModeInterruptRise;
}

static bool gpio_mode_is_alt(GpioMode mode) {
    return mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain;
}

// Register value of MODER for each mode (input 0, output 1, alternate 2, analog 3).
static const uint8_t gpio_moder_of[] = {0, 1, 1, 2, 2, 3, 0, 0, 0, 0, 0, 0};
// Indexed by GpioMode, like the tables around it, so a new or moved mode needs a matching change
// in each.
static const bool gpio_open_drain_of[] = {false, false, true, false, true, false,
                                          false, false, false, false, false, false};
// Rising / falling triggers and event mask of the interrupt and event modes.
static const bool gpio_rising_of[] = {false, false, false, false, false, false,
                                      true, false, true, true, false, true};
static const bool gpio_falling_of[] = {false, false, false, false, false, false,
                                       false, true, true, false, true, true};

void mavo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn) {
    mavo_check(gpio);
    mavo_check((uint32_t)mode <= GpioModeEventRiseFall);
    MAVO_CRITICAL_ENTER();
    uint32_t port = gpio_port_index(gpio);
    uint32_t line = gpio_pin_number(gpio);
    uint32_t bit = 1u << line;
    GPIO_TypeDef* regs = gpio->port;

    // Speed and pull are set before MODER, so the pin already has them when it takes on its new
    // role.
    gpio_set_field(&regs->OSPEEDR, line * 2u, 2u, speed);
    gpio_set_field(&regs->PUPDR, line * 2u, 2u, pull);
    *gpio_standby_pull_up(port) = pull == GpioPullUp ? (*gpio_standby_pull_up(port) | bit)
                                                     : (*gpio_standby_pull_up(port) & ~bit);
    *gpio_standby_pull_down(port) = pull == GpioPullDown ? (*gpio_standby_pull_down(port) | bit)
                                                         : (*gpio_standby_pull_down(port) & ~bit);

    if(gpio_mode_is_exti(mode)) {
        // The pin becomes a plain input and its line is routed to this port. IMR1 is left alone
        // here; mavo_hal_gpio_add_int_callback unmasks the line.
        gpio_set_field(&regs->MODER, line * 2u, 2u, 0u);
        uint32_t shift;
        Register32* route = gpio_exti_route(line, &shift);
        gpio_set_field(route, shift, 8u, port);
        EXTI->RTSR1 = gpio_rising_of[mode] ? (EXTI->RTSR1 | bit) : (EXTI->RTSR1 & ~bit);
        EXTI->FTSR1 = gpio_falling_of[mode] ? (EXTI->FTSR1 | bit) : (EXTI->FTSR1 & ~bit);
        if(mode >= GpioModeEventRise) EXTI->EMR1 |= bit;
    } else {
        // A line serves one port at a time, so it is shut down only if it is routed to this port.
        // Turning pin 5 of one port into an output must not silence an interrupt on pin 5 of
        // another.
        if(gpio_exti_routed_to(line, port) && (EXTI->IMR1 & bit)) {
            // Masked first, so that no interrupt comes in while the flags and edges are being
            // cleared.
            EXTI->IMR1 &= ~(uint32_t)bit;
            EXTI->RPR1 = bit;
            EXTI->FPR1 = bit;
            EXTI->RTSR1 &= ~(uint32_t)bit;
            EXTI->FTSR1 &= ~(uint32_t)bit;
        }
        if(gpio_mode_is_alt(mode)) {
            // The field has four bits, so GpioAltFnUnused (16) would be cut to 0 and select
            // function 0.
            mavo_check(alt_fn < GpioAltFnUnused);
            gpio_set_field(&regs->AFR[line / 8u], (line % 8u) * 4u, 4u, alt_fn);
        }
        if(mode != GpioModeInput && mode != GpioModeAnalog) {
            gpio_set_field(&regs->OTYPER, line, 1u, gpio_open_drain_of[mode] ? 1u : 0u);
        }
        // MODER comes last, so the pin starts to drive only when its function and output type are
        // in place.
        gpio_set_field(&regs->MODER, line * 2u, 2u, gpio_moder_of[mode]);
    }
    MAVO_CRITICAL_EXIT();
}

void mavo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    mavo_check(!gpio_mode_is_alt(mode));
    mavo_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void mavo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    mavo_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void mavo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    mavo_check(gpio);
    mavo_check(cb);
    MAVO_CRITICAL_ENTER();
    uint32_t line = gpio_pin_number(gpio);
    // A taken slot fails the check, even for the same callback.
    mavo_check(gpio_interrupts[line].callback == NULL);
    gpio_interrupts[line].callback = cb;
    gpio_interrupts[line].context = ctx;
    // Unmasked only after the slot is filled, so the handler finds both callback and context.
    EXTI->IMR1 |= 1u << line;
    MAVO_CRITICAL_EXIT();
}

void mavo_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    mavo_check(gpio);
    MAVO_CRITICAL_ENTER();
    EXTI->IMR1 |= 1u << gpio_pin_number(gpio);
    MAVO_CRITICAL_EXIT();
}

void mavo_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    mavo_check(gpio);
    MAVO_CRITICAL_ENTER();
    uint32_t bit = 1u << gpio_pin_number(gpio);
    // Masking comes before the clear. Edges latched up to now are dropped, so a later enable does
    // not deliver them.
    EXTI->IMR1 &= ~(uint32_t)bit;
    EXTI->RPR1 = bit;
    EXTI->FPR1 = bit;
    MAVO_CRITICAL_EXIT();
}

// Rising edge first, then falling: both pending give two calls.
static void gpio_exti_dispatch(uint32_t line) {
    uint32_t bit = 1u << line;
    Register32* const pending[] = {&EXTI->RPR1, &EXTI->FPR1};
    for(Register32* flags : pending) {
        if(!(*flags & bit)) continue;
        // A line unmasked without a callback still has its flag cleared below; left set, the
        // interrupt would fire again and again.
        if(gpio_interrupts[line].callback) gpio_interrupts[line].callback(gpio_interrupts[line].context);
        *flags = bit;
    }
}

extern "C" {
// C linkage keeps these names unmangled, so that the vector table can refer to them.
void EXTI0_IRQHandler(void) { gpio_exti_dispatch(0); }
void EXTI1_IRQHandler(void) { gpio_exti_dispatch(1); }
void EXTI2_IRQHandler(void) { gpio_exti_dispatch(2); }
void EXTI3_IRQHandler(void) { gpio_exti_dispatch(3); }
void EXTI4_IRQHandler(void) { gpio_exti_dispatch(4); }
void EXTI5_IRQHandler(void) { gpio_exti_dispatch(5); }
void EXTI6_IRQHandler(void) { gpio_exti_dispatch(6); }
void EXTI7_IRQHandler(void) { gpio_exti_dispatch(7); }
void EXTI8_IRQHandler(void) { gpio_exti_dispatch(8); }
void EXTI9_IRQHandler(void) { gpio_exti_dispatch(9); }
void EXTI10_IRQHandler(void) { gpio_exti_dispatch(10); }
void EXTI11_IRQHandler(void) { gpio_exti_dispatch(11); }
void EXTI12_IRQHandler(void) { gpio_exti_dispatch(12); }
void EXTI13_IRQHandler(void) { gpio_exti_dispatch(13); }
void EXTI14_IRQHandler(void) { gpio_exti_dispatch(14); }
void EXTI15_IRQHandler(void) { gpio_exti_dispatch(15); }
}
