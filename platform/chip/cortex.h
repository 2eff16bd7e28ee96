/*
 * Lays C structures over fixed hardware addresses, so that an expression such as SCB->ICSR reads
 * or writes the register itself. Each structure reproduces the gaps of its block with reserved
 * members, and static assertions pin every named register to its offset. The pointer macros then
 * place the structures, and the bit macros supply the shifts and masks used on their members. Some
 * blocks depend on each other: the cycle counter in DWT needs a bit in CoreDebug, and the
 * floating-point unit needs access granted in SCB.
 */
#pragma once

// The Cortex-M33 core's own blocks (system control, tick timer, interrupt controller, trace,
// debug, memory protection, floating-point unit) and the chip's debug unit.

#include <stddef.h>
#include <stdint.h>

#include "platform/chip/register.h"

// Member order and width are the address map, so nothing here may be reordered, resized or
// removed. The structure is 0x90 bytes long and therefore ends exactly where the MPU block begins,
// at 0xE000ED90.
typedef struct {
    Register32 CPUID;  // 0x0
    Register32 ICSR;  // 0x4
    Register32 VTOR;  // 0x8
    // Writes take effect only with the key in the upper half, and they replace the other writable
    // fields, so the priority grouping has to be carried over.
    Register32 AIRCR;  // 0xC
    Register32 SCR;  // 0x10
    Register32 CCR;  // 0x14
    // One priority byte for each of the system exceptions 4 to 15, so the index is the exception
    // number minus 4. PendSV, exception 14, is SHPR[10] and SysTick, exception 15, is SHPR[11].
    // The twelve bytes fill three words, which brings the next member to 0x24.
    Register8 SHPR[12];  // 0x18
    Register32 SHCSR;  // 0x24
    // Three fault status registers share this word. Its flags stay set until a one is written to
    // them, so a handler that does not clear them will see old causes at the next fault.
    Register32 CFSR;  // 0x28
    Register32 HFSR;  // 0x2C
    Register32 DFSR;  // 0x30
    Register32 MMFAR;  // 0x34
    Register32 BFAR;  // 0x38
    Register32 AFSR;  // 0x3C
    Register32 ID_PFR[2];  // 0x40
    Register32 ID_DFR;  // 0x48
    Register32 ID_AFR;  // 0x4C
    Register32 ID_MMFR[4];  // 0x50
    Register32 ID_ISAR[6];  // 0x60
    Register32 CLIDR;  // 0x78
    Register32 CTR;  // 0x7C
    Register32 CCSIDR;  // 0x80
    Register32 CSSELR;  // 0x84
    Register32 CPACR;  // 0x88
    Register32 NSACR;  // 0x8C
} SCB_Type;
// These checks stop the build when a member moves. Without them a wrong reserved count would
// silently shift every later register, and writes would land on the wrong one.
static_assert(offsetof(SCB_Type, CPUID) == 0x0);
static_assert(offsetof(SCB_Type, ICSR) == 0x4);
static_assert(offsetof(SCB_Type, VTOR) == 0x8);
static_assert(offsetof(SCB_Type, AIRCR) == 0xC);
static_assert(offsetof(SCB_Type, SCR) == 0x10);
static_assert(offsetof(SCB_Type, CCR) == 0x14);
static_assert(offsetof(SCB_Type, SHPR) == 0x18);
static_assert(offsetof(SCB_Type, SHCSR) == 0x24);
static_assert(offsetof(SCB_Type, CFSR) == 0x28);
static_assert(offsetof(SCB_Type, HFSR) == 0x2C);
static_assert(offsetof(SCB_Type, DFSR) == 0x30);
static_assert(offsetof(SCB_Type, MMFAR) == 0x34);
static_assert(offsetof(SCB_Type, BFAR) == 0x38);
static_assert(offsetof(SCB_Type, AFSR) == 0x3C);
static_assert(offsetof(SCB_Type, ID_PFR) == 0x40);
static_assert(offsetof(SCB_Type, ID_DFR) == 0x48);
static_assert(offsetof(SCB_Type, ID_AFR) == 0x4C);
static_assert(offsetof(SCB_Type, ID_MMFR) == 0x50);
static_assert(offsetof(SCB_Type, ID_ISAR) == 0x60);
static_assert(offsetof(SCB_Type, CLIDR) == 0x78);
static_assert(offsetof(SCB_Type, CTR) == 0x7C);
static_assert(offsetof(SCB_Type, CCSIDR) == 0x80);
static_assert(offsetof(SCB_Type, CSSELR) == 0x84);
static_assert(offsetof(SCB_Type, CPACR) == 0x88);
static_assert(offsetof(SCB_Type, NSACR) == 0x8C);

// The counter runs down from LOAD to zero and then reloads. Set LOAD first, then write VAL, then
// enable through CTRL; otherwise the first period starts from whatever count was left.
typedef struct {
    Register32 CTRL;  // 0x0
    Register32 LOAD;  // 0x4
    Register32 VAL;  // 0x8
    Register32 CALIB;  // 0xC
} SysTick_Type;
static_assert(offsetof(SysTick_Type, CTRL) == 0x0);
static_assert(offsetof(SysTick_Type, LOAD) == 0x4);
static_assert(offsetof(SysTick_Type, VAL) == 0x8);
static_assert(offsetof(SysTick_Type, CALIB) == 0xC);

// Interrupt n uses bit n % 32 of word n / 32 in each bit array: interrupt 37 is bit 5 of word 1.
// In the set and clear arrays a written zero has no effect, so a plain assignment changes one
// interrupt without disturbing others.
typedef struct {
    Register32 ISER[16];  // 0x0
    uint32_t RESERVED0[16];
    // Reading returns the enabled interrupts, just as ISER does. An |= here would therefore write
    // back all of them and disable the whole word, so assign the single bit instead.
    Register32 ICER[16];  // 0x80
    uint32_t RESERVED1[16];
    Register32 ISPR[16];  // 0x100
    uint32_t RESERVED2[16];
    Register32 ICPR[16];  // 0x180
    uint32_t RESERVED3[16];
    Register32 IABR[16];  // 0x200
    uint32_t RESERVED4[16];
    Register32 ITNS[16];  // 0x280
    uint32_t RESERVED5[16];
    // One byte per interrupt, indexed by its number directly. A lower value is more urgent, and
    // the hardware keeps only the upper bits of each byte.
    Register8 IPR[496];  // 0x300
    // The gap is 580 words, 0x910 bytes, from 0x4F0 to 0xE00. It spans the addresses of SCB, MPU
    // and CoreDebug, so this structure must never be cleared or copied as a whole.
    uint32_t RESERVED6[580];
    Register32 STIR;  // 0xE00
} NVIC_Type;
static_assert(offsetof(NVIC_Type, ISER) == 0x0);
static_assert(offsetof(NVIC_Type, ICER) == 0x80);
static_assert(offsetof(NVIC_Type, ISPR) == 0x100);
static_assert(offsetof(NVIC_Type, ICPR) == 0x180);
static_assert(offsetof(NVIC_Type, IABR) == 0x200);
static_assert(offsetof(NVIC_Type, ITNS) == 0x280);
static_assert(offsetof(NVIC_Type, IPR) == 0x300);
static_assert(offsetof(NVIC_Type, STIR) == 0xE00);

// The counters work only while TRCENA is set in CoreDebug->DEMCR, so that bit comes before any
// setup here.
typedef struct {
    Register32 CTRL;  // 0x0
    // Wraps after 2^32 cycles. Subtracting two readings as uint32_t still gives the right distance
    // across one wrap: from 0xFFFFFFF0 to 0x10 is 0x20 cycles.
    Register32 CYCCNT;  // 0x4
    Register32 CPICNT;  // 0x8
    Register32 EXCCNT;  // 0xC
    Register32 SLEEPCNT;  // 0x10
    Register32 LSUCNT;  // 0x14
    Register32 FOLDCNT;  // 0x18
    Register32 PCSR;  // 0x1C
    // Comparator n sits at 0x20 + 16 * n and its function register 8 bytes further; comparator 2
    // is at 0x40 and 0x48.
    Register32 COMP0;  // 0x20
    uint32_t RESERVED0[1];
    Register32 FUNCTION0;  // 0x28
    uint32_t RESERVED1[1];
    Register32 COMP1;  // 0x30
    uint32_t RESERVED2[1];
    Register32 FUNCTION1;  // 0x38
    uint32_t RESERVED3[1];
    Register32 COMP2;  // 0x40
    uint32_t RESERVED4[1];
    Register32 FUNCTION2;  // 0x48
    uint32_t RESERVED5[1];
    Register32 COMP3;  // 0x50
    uint32_t RESERVED6[1];
    Register32 FUNCTION3;  // 0x58
    uint32_t RESERVED7[981];
    Register32 LAR;  // 0xFB0
    Register32 LSR;  // 0xFB4
} DWT_Type;
static_assert(offsetof(DWT_Type, CTRL) == 0x0);
static_assert(offsetof(DWT_Type, CYCCNT) == 0x4);
static_assert(offsetof(DWT_Type, CPICNT) == 0x8);
static_assert(offsetof(DWT_Type, EXCCNT) == 0xC);
static_assert(offsetof(DWT_Type, SLEEPCNT) == 0x10);
static_assert(offsetof(DWT_Type, LSUCNT) == 0x14);
static_assert(offsetof(DWT_Type, FOLDCNT) == 0x18);
static_assert(offsetof(DWT_Type, PCSR) == 0x1C);
static_assert(offsetof(DWT_Type, COMP0) == 0x20);
static_assert(offsetof(DWT_Type, FUNCTION0) == 0x28);
static_assert(offsetof(DWT_Type, COMP1) == 0x30);
static_assert(offsetof(DWT_Type, FUNCTION1) == 0x38);
static_assert(offsetof(DWT_Type, COMP2) == 0x40);
static_assert(offsetof(DWT_Type, FUNCTION2) == 0x48);
static_assert(offsetof(DWT_Type, COMP3) == 0x50);
static_assert(offsetof(DWT_Type, FUNCTION3) == 0x58);
static_assert(offsetof(DWT_Type, LAR) == 0xFB0);
static_assert(offsetof(DWT_Type, LSR) == 0xFB4);

// DCRSR and DCRDR work as a pair: writing DCRSR starts the transfer of a core register and DCRDR
// carries the value, so for a write the data has to be in DCRDR first.
typedef struct {
    Register32 DHCSR;  // 0x0
    Register32 DCRSR;  // 0x4
    Register32 DCRDR;  // 0x8
    Register32 DEMCR;  // 0xC
    uint32_t RESERVED0[1];
    Register32 DAUTHCTRL;  // 0x14
    Register32 DSCSR;  // 0x18
} CoreDebug_Type;
static_assert(offsetof(CoreDebug_Type, DHCSR) == 0x0);
static_assert(offsetof(CoreDebug_Type, DCRSR) == 0x4);
static_assert(offsetof(CoreDebug_Type, DCRDR) == 0x8);
static_assert(offsetof(CoreDebug_Type, DEMCR) == 0xC);
static_assert(offsetof(CoreDebug_Type, DAUTHCTRL) == 0x14);
static_assert(offsetof(CoreDebug_Type, DSCSR) == 0x18);

// RNR selects the region that RBAR and RLAR then describe. Changing RNR from an interrupt between
// those accesses would redirect them to another region.
typedef struct {
    Register32 TYPE;  // 0x0
    Register32 CTRL;  // 0x4
    Register32 RNR;  // 0x8
    Register32 RBAR;  // 0xC
    Register32 RLAR;  // 0x10
    // The three aliases reach the other regions of the group of four that RNR points into. With
    // RNR at 4, RBAR and the aliases cover regions 4 to 7 without further writes to RNR.
    Register32 RBAR_A1;  // 0x14
    Register32 RLAR_A1;  // 0x18
    Register32 RBAR_A2;  // 0x1C
    Register32 RLAR_A2;  // 0x20
    Register32 RBAR_A3;  // 0x24
    Register32 RLAR_A3;  // 0x28
    uint32_t RESERVED0[1];
    // Each of the two words holds four attribute bytes, which regions refer to by index: index 5
    // is the second lowest byte of MAIR1.
    Register32 MAIR0;  // 0x30
    Register32 MAIR1;  // 0x34
} MPU_Type;
static_assert(offsetof(MPU_Type, TYPE) == 0x0);
static_assert(offsetof(MPU_Type, CTRL) == 0x4);
static_assert(offsetof(MPU_Type, RNR) == 0x8);
static_assert(offsetof(MPU_Type, RBAR) == 0xC);
static_assert(offsetof(MPU_Type, RLAR) == 0x10);
static_assert(offsetof(MPU_Type, RBAR_A1) == 0x14);
static_assert(offsetof(MPU_Type, RLAR_A1) == 0x18);
static_assert(offsetof(MPU_Type, RBAR_A2) == 0x1C);
static_assert(offsetof(MPU_Type, RLAR_A2) == 0x20);
static_assert(offsetof(MPU_Type, RBAR_A3) == 0x24);
static_assert(offsetof(MPU_Type, RLAR_A3) == 0x28);
static_assert(offsetof(MPU_Type, MAIR0) == 0x30);
static_assert(offsetof(MPU_Type, MAIR1) == 0x34);

// The reserved word comes first because the block's base is 0xE000EF30 while its first register,
// FPCCR, is at 0xE000EF34.
typedef struct {
    uint32_t RESERVED0[1];
    Register32 FPCCR;  // 0x4
    Register32 FPCAR;  // 0x8
    Register32 FPDSCR;  // 0xC
    Register32 MVFR0;  // 0x10
    Register32 MVFR1;  // 0x14
    Register32 MVFR2;  // 0x18
} FPU_Type;
static_assert(offsetof(FPU_Type, FPCCR) == 0x4);
static_assert(offsetof(FPU_Type, FPCAR) == 0x8);
static_assert(offsetof(FPU_Type, FPDSCR) == 0xC);
static_assert(offsetof(FPU_Type, MVFR0) == 0x10);
static_assert(offsetof(FPU_Type, MVFR1) == 0x14);
static_assert(offsetof(FPU_Type, MVFR2) == 0x18);

// The FZR registers choose which peripherals stop while the core is halted by a debugger. This
// keeps, for instance, a watchdog from expiring at a breakpoint.
typedef struct {
    Register32 IDCODE;  // 0x0
    Register32 CR;  // 0x4
    Register32 APB1FZR1;  // 0x8
    Register32 APB1FZR2;  // 0xC
    Register32 APB2FZR;  // 0x10
    Register32 APB3FZR;  // 0x14
    uint32_t RESERVED0[2];
    Register32 AHB1FZR;  // 0x20
    uint32_t RESERVED1[1];
    Register32 AHB3FZR;  // 0x28
    // Fifty-two words, 0xD0 bytes, lead from the end of AHB3FZR at 0x2C to SR at 0xFC.
    uint32_t RESERVED2[52];
    Register32 SR;  // 0xFC
    Register32 DBG_AUTH_HOST;  // 0x100
    Register32 DBG_AUTH_DEVICE;  // 0x104
} DBGMCU_TypeDef;
static_assert(offsetof(DBGMCU_TypeDef, IDCODE) == 0x0);
static_assert(offsetof(DBGMCU_TypeDef, CR) == 0x4);
static_assert(offsetof(DBGMCU_TypeDef, APB1FZR1) == 0x8);
static_assert(offsetof(DBGMCU_TypeDef, APB1FZR2) == 0xC);
static_assert(offsetof(DBGMCU_TypeDef, APB2FZR) == 0x10);
static_assert(offsetof(DBGMCU_TypeDef, APB3FZR) == 0x14);
static_assert(offsetof(DBGMCU_TypeDef, AHB1FZR) == 0x20);
static_assert(offsetof(DBGMCU_TypeDef, AHB3FZR) == 0x28);
static_assert(offsetof(DBGMCU_TypeDef, SR) == 0xFC);
static_assert(offsetof(DBGMCU_TypeDef, DBG_AUTH_HOST) == 0x100);
static_assert(offsetof(DBGMCU_TypeDef, DBG_AUTH_DEVICE) == 0x104);

// System control space and debug blocks of the Cortex-M33 core, and the chip's debug unit.
#define SCS_BASE 0xE000E000UL
// The macros are bare casts of fixed addresses, so nothing has to be initialised, but they mean
// something only on the target; dereferencing one in a host build would access an arbitrary
// address.
#define SCB ((SCB_Type*)0xE000ED00UL)
#define SysTick ((SysTick_Type*)0xE000E010UL)
#define NVIC ((NVIC_Type*)0xE000E100UL)
#define DWT ((DWT_Type*)0xE0001000UL)
#define CoreDebug ((CoreDebug_Type*)0xE000EDF0UL)
#define MPU ((MPU_Type*)0xE000ED90UL)
#define FPU ((FPU_Type*)0xE000EF30UL)
#define DBGMCU ((DBGMCU_TypeDef*)0xE0044000UL)

// Each field has three names: _Pos is its lowest bit, _Msk covers it in place, and the plain name
// equals the mask, not a shifted value. Read a field with (reg & _Msk) >> _Pos. VECTACTIVE is the
// number of the running exception, 0 in thread mode; external interrupts start at 16, so 53 means
// interrupt 37.
#define SCB_ICSR_VECTACTIVE_Pos (0U)
#define SCB_ICSR_VECTACTIVE_Msk (0x1FFU << SCB_ICSR_VECTACTIVE_Pos)
#define SCB_ICSR_VECTACTIVE SCB_ICSR_VECTACTIVE_Msk
#define SCB_ICSR_RETTOBASE_Pos (11U)
#define SCB_ICSR_RETTOBASE_Msk (0x1U << SCB_ICSR_RETTOBASE_Pos)
#define SCB_ICSR_RETTOBASE SCB_ICSR_RETTOBASE_Msk
#define SCB_ICSR_VECTPENDING_Pos (12U)
#define SCB_ICSR_VECTPENDING_Msk (0x1FFU << SCB_ICSR_VECTPENDING_Pos)
#define SCB_ICSR_VECTPENDING SCB_ICSR_VECTPENDING_Msk
#define SCB_ICSR_ISRPENDING_Pos (22U)
#define SCB_ICSR_ISRPENDING_Msk (0x1U << SCB_ICSR_ISRPENDING_Pos)
#define SCB_ICSR_ISRPENDING SCB_ICSR_ISRPENDING_Msk
// The pending bits come as set and clear pairs that act on a written one. Write the wanted bit
// alone: a set bit reads as one while its exception is pending, so a read-modify-write could
// request set and clear together.
#define SCB_ICSR_PENDSTCLR_Pos (25U)
#define SCB_ICSR_PENDSTCLR_Msk (0x1U << SCB_ICSR_PENDSTCLR_Pos)
#define SCB_ICSR_PENDSTCLR SCB_ICSR_PENDSTCLR_Msk
#define SCB_ICSR_PENDSTSET_Pos (26U)
#define SCB_ICSR_PENDSTSET_Msk (0x1U << SCB_ICSR_PENDSTSET_Pos)
#define SCB_ICSR_PENDSTSET SCB_ICSR_PENDSTSET_Msk
#define SCB_ICSR_PENDSVCLR_Pos (27U)
#define SCB_ICSR_PENDSVCLR_Msk (0x1U << SCB_ICSR_PENDSVCLR_Pos)
#define SCB_ICSR_PENDSVCLR SCB_ICSR_PENDSVCLR_Msk
#define SCB_ICSR_PENDSVSET_Pos (28U)
#define SCB_ICSR_PENDSVSET_Msk (0x1U << SCB_ICSR_PENDSVSET_Pos)
#define SCB_ICSR_PENDSVSET SCB_ICSR_PENDSVSET_Msk
#define SCB_ICSR_PENDNMICLR_Pos (30U)
#define SCB_ICSR_PENDNMICLR_Msk (0x1U << SCB_ICSR_PENDNMICLR_Pos)
#define SCB_ICSR_PENDNMICLR SCB_ICSR_PENDNMICLR_Msk
#define SCB_ICSR_PENDNMISET_Pos (31U)
#define SCB_ICSR_PENDNMISET_Msk (0x1U << SCB_ICSR_PENDNMISET_Pos)
#define SCB_ICSR_PENDNMISET SCB_ICSR_PENDNMISET_Msk

// The offset starts at bit 7, so the table's address must be a multiple of 128; larger tables need
// a larger power of two.
#define SCB_VTOR_TBLOFF_Pos (7U)
#define SCB_VTOR_TBLOFF_Msk (0x1FFFFFFU << SCB_VTOR_TBLOFF_Pos)
#define SCB_VTOR_TBLOFF SCB_VTOR_TBLOFF_Msk

#define SCB_AIRCR_VECTCLRACTIVE_Pos (1U)
#define SCB_AIRCR_VECTCLRACTIVE_Msk (0x1U << SCB_AIRCR_VECTCLRACTIVE_Pos)
#define SCB_AIRCR_VECTCLRACTIVE SCB_AIRCR_VECTCLRACTIVE_Msk
// The reset is not immediate. Code that requests it should wait in a loop after the write so that
// nothing further runs.
#define SCB_AIRCR_SYSRESETREQ_Pos (2U)
#define SCB_AIRCR_SYSRESETREQ_Msk (0x1U << SCB_AIRCR_SYSRESETREQ_Pos)
#define SCB_AIRCR_SYSRESETREQ SCB_AIRCR_SYSRESETREQ_Msk
#define SCB_AIRCR_SYSRESETREQS_Pos (3U)
#define SCB_AIRCR_SYSRESETREQS_Msk (0x1U << SCB_AIRCR_SYSRESETREQS_Pos)
#define SCB_AIRCR_SYSRESETREQS SCB_AIRCR_SYSRESETREQS_Msk
// Splits a priority byte into preemption and subpriority bits. With the value 3, bits 7 to 4
// decide preemption and bits 3 to 0 only order exceptions that are pending together.
#define SCB_AIRCR_PRIGROUP_Pos (8U)
#define SCB_AIRCR_PRIGROUP_Msk (0x7U << SCB_AIRCR_PRIGROUP_Pos)
#define SCB_AIRCR_PRIGROUP SCB_AIRCR_PRIGROUP_Msk
#define SCB_AIRCR_BFHFNMINS_Pos (13U)
#define SCB_AIRCR_BFHFNMINS_Msk (0x1U << SCB_AIRCR_BFHFNMINS_Pos)
#define SCB_AIRCR_BFHFNMINS SCB_AIRCR_BFHFNMINS_Msk
#define SCB_AIRCR_PRIS_Pos (14U)
#define SCB_AIRCR_PRIS_Msk (0x1U << SCB_AIRCR_PRIS_Pos)
#define SCB_AIRCR_PRIS SCB_AIRCR_PRIS_Msk
#define SCB_AIRCR_ENDIANESS_Pos (15U)
#define SCB_AIRCR_ENDIANESS_Msk (0x1U << SCB_AIRCR_ENDIANESS_Pos)
#define SCB_AIRCR_ENDIANESS SCB_AIRCR_ENDIANESS_Msk
// The same sixteen bits as VECTKEY under their read name. What is read there is not the key, so a
// value read from the register cannot be written back unchanged.
#define SCB_AIRCR_VECTKEYSTAT_Pos (16U)
#define SCB_AIRCR_VECTKEYSTAT_Msk (0xFFFFU << SCB_AIRCR_VECTKEYSTAT_Pos)
#define SCB_AIRCR_VECTKEYSTAT SCB_AIRCR_VECTKEYSTAT_Msk
#define SCB_AIRCR_VECTKEY_Pos (16U)
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFU << SCB_AIRCR_VECTKEY_Pos)
#define SCB_AIRCR_VECTKEY SCB_AIRCR_VECTKEY_Msk

#define SCB_SCR_SLEEPONEXIT_Pos (1U)
#define SCB_SCR_SLEEPONEXIT_Msk (0x1U << SCB_SCR_SLEEPONEXIT_Pos)
#define SCB_SCR_SLEEPONEXIT SCB_SCR_SLEEPONEXIT_Msk
// Turns the next wait instruction into a deep sleep. It stays set after waking, so it has to be
// cleared before an ordinary sleep.
#define SCB_SCR_SLEEPDEEP_Pos (2U)
#define SCB_SCR_SLEEPDEEP_Msk (0x1U << SCB_SCR_SLEEPDEEP_Pos)
#define SCB_SCR_SLEEPDEEP SCB_SCR_SLEEPDEEP_Msk
#define SCB_SCR_SEVONPEND_Pos (4U)
#define SCB_SCR_SEVONPEND_Msk (0x1U << SCB_SCR_SEVONPEND_Pos)
#define SCB_SCR_SEVONPEND SCB_SCR_SEVONPEND_Msk

#define SCB_CCR_UNALIGN_TRP_Pos (3U)
#define SCB_CCR_UNALIGN_TRP_Msk (0x1U << SCB_CCR_UNALIGN_TRP_Pos)
#define SCB_CCR_UNALIGN_TRP SCB_CCR_UNALIGN_TRP_Msk
// Without this bit an integer division by zero gives 0 and carries on; with it the division raises
// a usage fault.
#define SCB_CCR_DIV_0_TRP_Pos (4U)
#define SCB_CCR_DIV_0_TRP_Msk (0x1U << SCB_CCR_DIV_0_TRP_Pos)
#define SCB_CCR_DIV_0_TRP SCB_CCR_DIV_0_TRP_Msk
#define SCB_CCR_BFHFNMIGN_Pos (8U)
#define SCB_CCR_BFHFNMIGN_Msk (0x1U << SCB_CCR_BFHFNMIGN_Pos)
#define SCB_CCR_BFHFNMIGN SCB_CCR_BFHFNMIGN_Msk
#define SCB_CCR_STKOFHFNMIGN_Pos (10U)
#define SCB_CCR_STKOFHFNMIGN_Msk (0x1U << SCB_CCR_STKOFHFNMIGN_Pos)
#define SCB_CCR_STKOFHFNMIGN SCB_CCR_STKOFHFNMIGN_Msk

// The ACT bits mirror which exceptions are active and can be written. Use a read-modify-write when
// changing an enable bit, or the core's record of active exceptions would be altered.
#define SCB_SHCSR_MEMFAULTACT_Pos (0U)
#define SCB_SHCSR_MEMFAULTACT_Msk (0x1U << SCB_SHCSR_MEMFAULTACT_Pos)
#define SCB_SHCSR_MEMFAULTACT SCB_SHCSR_MEMFAULTACT_Msk
#define SCB_SHCSR_BUSFAULTACT_Pos (1U)
#define SCB_SHCSR_BUSFAULTACT_Msk (0x1U << SCB_SHCSR_BUSFAULTACT_Pos)
#define SCB_SHCSR_BUSFAULTACT SCB_SHCSR_BUSFAULTACT_Msk
#define SCB_SHCSR_USGFAULTACT_Pos (3U)
#define SCB_SHCSR_USGFAULTACT_Msk (0x1U << SCB_SHCSR_USGFAULTACT_Pos)
#define SCB_SHCSR_USGFAULTACT SCB_SHCSR_USGFAULTACT_Msk
#define SCB_SHCSR_SVCALLACT_Pos (7U)
#define SCB_SHCSR_SVCALLACT_Msk (0x1U << SCB_SHCSR_SVCALLACT_Pos)
#define SCB_SHCSR_SVCALLACT SCB_SHCSR_SVCALLACT_Msk
#define SCB_SHCSR_MONITORACT_Pos (8U)
#define SCB_SHCSR_MONITORACT_Msk (0x1U << SCB_SHCSR_MONITORACT_Pos)
#define SCB_SHCSR_MONITORACT SCB_SHCSR_MONITORACT_Msk
#define SCB_SHCSR_PENDSVACT_Pos (10U)
#define SCB_SHCSR_PENDSVACT_Msk (0x1U << SCB_SHCSR_PENDSVACT_Pos)
#define SCB_SHCSR_PENDSVACT SCB_SHCSR_PENDSVACT_Msk
#define SCB_SHCSR_SYSTICKACT_Pos (11U)
#define SCB_SHCSR_SYSTICKACT_Msk (0x1U << SCB_SHCSR_SYSTICKACT_Pos)
#define SCB_SHCSR_SYSTICKACT SCB_SHCSR_SYSTICKACT_Msk
#define SCB_SHCSR_USGFAULTPENDED_Pos (12U)
#define SCB_SHCSR_USGFAULTPENDED_Msk (0x1U << SCB_SHCSR_USGFAULTPENDED_Pos)
#define SCB_SHCSR_USGFAULTPENDED SCB_SHCSR_USGFAULTPENDED_Msk
#define SCB_SHCSR_MEMFAULTPENDED_Pos (13U)
#define SCB_SHCSR_MEMFAULTPENDED_Msk (0x1U << SCB_SHCSR_MEMFAULTPENDED_Pos)
#define SCB_SHCSR_MEMFAULTPENDED SCB_SHCSR_MEMFAULTPENDED_Msk
#define SCB_SHCSR_BUSFAULTPENDED_Pos (14U)
#define SCB_SHCSR_BUSFAULTPENDED_Msk (0x1U << SCB_SHCSR_BUSFAULTPENDED_Pos)
#define SCB_SHCSR_BUSFAULTPENDED SCB_SHCSR_BUSFAULTPENDED_Msk
#define SCB_SHCSR_SVCALLPENDED_Pos (15U)
#define SCB_SHCSR_SVCALLPENDED_Msk (0x1U << SCB_SHCSR_SVCALLPENDED_Pos)
#define SCB_SHCSR_SVCALLPENDED SCB_SHCSR_SVCALLPENDED_Msk
// While its enable bit is clear, a fault of this kind escalates to a hard fault, and the cause is
// then found through the FORCED flag in HFSR.
#define SCB_SHCSR_MEMFAULTENA_Pos (16U)
#define SCB_SHCSR_MEMFAULTENA_Msk (0x1U << SCB_SHCSR_MEMFAULTENA_Pos)
#define SCB_SHCSR_MEMFAULTENA SCB_SHCSR_MEMFAULTENA_Msk
#define SCB_SHCSR_BUSFAULTENA_Pos (17U)
#define SCB_SHCSR_BUSFAULTENA_Msk (0x1U << SCB_SHCSR_BUSFAULTENA_Pos)
#define SCB_SHCSR_BUSFAULTENA SCB_SHCSR_BUSFAULTENA_Msk
#define SCB_SHCSR_USGFAULTENA_Pos (18U)
#define SCB_SHCSR_USGFAULTENA_Msk (0x1U << SCB_SHCSR_USGFAULTENA_Pos)
#define SCB_SHCSR_USGFAULTENA SCB_SHCSR_USGFAULTENA_Msk
#define SCB_SHCSR_SECUREFAULTENA_Pos (19U)
#define SCB_SHCSR_SECUREFAULTENA_Msk (0x1U << SCB_SHCSR_SECUREFAULTENA_Pos)
#define SCB_SHCSR_SECUREFAULTENA SCB_SHCSR_SECUREFAULTENA_Msk

// The first three fields cut the word into its memory, bus and usage parts; the single flags after
// them use positions in the whole word. A value of 0x8200 is PRECISERR (bit 9) with BFARVALID (bit
// 15): a data bus fault whose address is in BFAR.
#define SCB_CFSR_MEMFAULTSR_Pos (0U)
#define SCB_CFSR_MEMFAULTSR_Msk (0xFFU << SCB_CFSR_MEMFAULTSR_Pos)
#define SCB_CFSR_MEMFAULTSR SCB_CFSR_MEMFAULTSR_Msk
#define SCB_CFSR_BUSFAULTSR_Pos (8U)
#define SCB_CFSR_BUSFAULTSR_Msk (0xFFU << SCB_CFSR_BUSFAULTSR_Pos)
#define SCB_CFSR_BUSFAULTSR SCB_CFSR_BUSFAULTSR_Msk
#define SCB_CFSR_USGFAULTSR_Pos (16U)
#define SCB_CFSR_USGFAULTSR_Msk (0xFFFFU << SCB_CFSR_USGFAULTSR_Pos)
#define SCB_CFSR_USGFAULTSR SCB_CFSR_USGFAULTSR_Msk
#define SCB_CFSR_IACCVIOL_Pos (0U)
#define SCB_CFSR_IACCVIOL_Msk (0x1U << SCB_CFSR_IACCVIOL_Pos)
#define SCB_CFSR_IACCVIOL SCB_CFSR_IACCVIOL_Msk
#define SCB_CFSR_DACCVIOL_Pos (1U)
#define SCB_CFSR_DACCVIOL_Msk (0x1U << SCB_CFSR_DACCVIOL_Pos)
#define SCB_CFSR_DACCVIOL SCB_CFSR_DACCVIOL_Msk
#define SCB_CFSR_MUNSTKERR_Pos (3U)
#define SCB_CFSR_MUNSTKERR_Msk (0x1U << SCB_CFSR_MUNSTKERR_Pos)
#define SCB_CFSR_MUNSTKERR SCB_CFSR_MUNSTKERR_Msk
#define SCB_CFSR_MSTKERR_Pos (4U)
#define SCB_CFSR_MSTKERR_Msk (0x1U << SCB_CFSR_MSTKERR_Pos)
#define SCB_CFSR_MSTKERR SCB_CFSR_MSTKERR_Msk
#define SCB_CFSR_MLSPERR_Pos (5U)
#define SCB_CFSR_MLSPERR_Msk (0x1U << SCB_CFSR_MLSPERR_Pos)
#define SCB_CFSR_MLSPERR SCB_CFSR_MLSPERR_Msk
// MMFAR holds a meaningful address only while this flag is set, as BFAR does for BFARVALID. Read
// the address before clearing the flag.
#define SCB_CFSR_MMARVALID_Pos (7U)
#define SCB_CFSR_MMARVALID_Msk (0x1U << SCB_CFSR_MMARVALID_Pos)
#define SCB_CFSR_MMARVALID SCB_CFSR_MMARVALID_Msk
#define SCB_CFSR_IBUSERR_Pos (8U)
#define SCB_CFSR_IBUSERR_Msk (0x1U << SCB_CFSR_IBUSERR_Pos)
#define SCB_CFSR_IBUSERR SCB_CFSR_IBUSERR_Msk
#define SCB_CFSR_PRECISERR_Pos (9U)
#define SCB_CFSR_PRECISERR_Msk (0x1U << SCB_CFSR_PRECISERR_Pos)
#define SCB_CFSR_PRECISERR SCB_CFSR_PRECISERR_Msk
// The fault is reported after the core has moved on, so the saved program counter need not point
// at the access that caused it.
#define SCB_CFSR_IMPRECISERR_Pos (10U)
#define SCB_CFSR_IMPRECISERR_Msk (0x1U << SCB_CFSR_IMPRECISERR_Pos)
#define SCB_CFSR_IMPRECISERR SCB_CFSR_IMPRECISERR_Msk
#define SCB_CFSR_UNSTKERR_Pos (11U)
#define SCB_CFSR_UNSTKERR_Msk (0x1U << SCB_CFSR_UNSTKERR_Pos)
#define SCB_CFSR_UNSTKERR SCB_CFSR_UNSTKERR_Msk
#define SCB_CFSR_STKERR_Pos (12U)
#define SCB_CFSR_STKERR_Msk (0x1U << SCB_CFSR_STKERR_Pos)
#define SCB_CFSR_STKERR SCB_CFSR_STKERR_Msk
#define SCB_CFSR_LSPERR_Pos (13U)
#define SCB_CFSR_LSPERR_Msk (0x1U << SCB_CFSR_LSPERR_Pos)
#define SCB_CFSR_LSPERR SCB_CFSR_LSPERR_Msk
#define SCB_CFSR_BFARVALID_Pos (15U)
#define SCB_CFSR_BFARVALID_Msk (0x1U << SCB_CFSR_BFARVALID_Pos)
#define SCB_CFSR_BFARVALID SCB_CFSR_BFARVALID_Msk
#define SCB_CFSR_UNDEFINSTR_Pos (16U)
#define SCB_CFSR_UNDEFINSTR_Msk (0x1U << SCB_CFSR_UNDEFINSTR_Pos)
#define SCB_CFSR_UNDEFINSTR SCB_CFSR_UNDEFINSTR_Msk
#define SCB_CFSR_INVSTATE_Pos (17U)
#define SCB_CFSR_INVSTATE_Msk (0x1U << SCB_CFSR_INVSTATE_Pos)
#define SCB_CFSR_INVSTATE SCB_CFSR_INVSTATE_Msk
#define SCB_CFSR_INVPC_Pos (18U)
#define SCB_CFSR_INVPC_Msk (0x1U << SCB_CFSR_INVPC_Pos)
#define SCB_CFSR_INVPC SCB_CFSR_INVPC_Msk
#define SCB_CFSR_NOCP_Pos (19U)
#define SCB_CFSR_NOCP_Msk (0x1U << SCB_CFSR_NOCP_Pos)
#define SCB_CFSR_NOCP SCB_CFSR_NOCP_Msk
#define SCB_CFSR_STKOF_Pos (20U)
#define SCB_CFSR_STKOF_Msk (0x1U << SCB_CFSR_STKOF_Pos)
#define SCB_CFSR_STKOF SCB_CFSR_STKOF_Msk
#define SCB_CFSR_UNALIGNED_Pos (24U)
#define SCB_CFSR_UNALIGNED_Msk (0x1U << SCB_CFSR_UNALIGNED_Pos)
#define SCB_CFSR_UNALIGNED SCB_CFSR_UNALIGNED_Msk
#define SCB_CFSR_DIVBYZERO_Pos (25U)
#define SCB_CFSR_DIVBYZERO_Msk (0x1U << SCB_CFSR_DIVBYZERO_Pos)
#define SCB_CFSR_DIVBYZERO SCB_CFSR_DIVBYZERO_Msk

#define SCB_HFSR_VECTTBL_Pos (1U)
#define SCB_HFSR_VECTTBL_Msk (0x1U << SCB_HFSR_VECTTBL_Pos)
#define SCB_HFSR_VECTTBL SCB_HFSR_VECTTBL_Msk
// Tells that a configurable fault was escalated, so CFSR holds the actual reason.
#define SCB_HFSR_FORCED_Pos (30U)
#define SCB_HFSR_FORCED_Msk (0x1U << SCB_HFSR_FORCED_Pos)
#define SCB_HFSR_FORCED SCB_HFSR_FORCED_Msk
#define SCB_HFSR_DEBUGEVT_Pos (31U)
#define SCB_HFSR_DEBUGEVT_Msk (0x1U << SCB_HFSR_DEBUGEVT_Pos)
#define SCB_HFSR_DEBUGEVT SCB_HFSR_DEBUGEVT_Msk

// Both two-bit fields must hold the same value. Because 3 means full access, setting the masks
// CP10 | CP11, 0x00F00000, grants it. Until then a floating-point instruction faults with NOCP,
// and barriers are needed between the write and the first such instruction.
#define SCB_CPACR_CP10_Pos (20U)
#define SCB_CPACR_CP10_Msk (0x3U << SCB_CPACR_CP10_Pos)
#define SCB_CPACR_CP10 SCB_CPACR_CP10_Msk
#define SCB_CPACR_CP11_Pos (22U)
#define SCB_CPACR_CP11_Msk (0x3U << SCB_CPACR_CP11_Pos)
#define SCB_CPACR_CP11 SCB_CPACR_CP11_Msk
// Unshifted, unlike the masks: it has to be moved by VECTKEY_Pos. A system reset request is thus
// 0x05FA0000 | 0x4, plus the current PRIGROUP bits.
#define SCB_AIRCR_VECTKEY_VALUE 0x05FAU

#define SysTick_CTRL_ENABLE_Pos (0U)
#define SysTick_CTRL_ENABLE_Msk (0x1U << SysTick_CTRL_ENABLE_Pos)
#define SysTick_CTRL_ENABLE SysTick_CTRL_ENABLE_Msk
#define SysTick_CTRL_TICKINT_Pos (1U)
#define SysTick_CTRL_TICKINT_Msk (0x1U << SysTick_CTRL_TICKINT_Pos)
#define SysTick_CTRL_TICKINT SysTick_CTRL_TICKINT_Msk
#define SysTick_CTRL_CLKSOURCE_Pos (2U)
#define SysTick_CTRL_CLKSOURCE_Msk (0x1U << SysTick_CTRL_CLKSOURCE_Pos)
#define SysTick_CTRL_CLKSOURCE SysTick_CTRL_CLKSOURCE_Msk
// Reading CTRL clears this flag, so a read made for another bit can lose a wrap that a polling
// loop is waiting for.
#define SysTick_CTRL_COUNTFLAG_Pos (16U)
#define SysTick_CTRL_COUNTFLAG_Msk (0x1U << SysTick_CTRL_COUNTFLAG_Pos)
#define SysTick_CTRL_COUNTFLAG SysTick_CTRL_COUNTFLAG_Msk

// The reload value is 24 bits wide and the period is one cycle longer than it. For 160000 cycles
// load 159999; the longest period is 16777216 cycles.
#define SysTick_LOAD_RELOAD_Pos (0U)
#define SysTick_LOAD_RELOAD_Msk (0xFFFFFFU << SysTick_LOAD_RELOAD_Pos)
#define SysTick_LOAD_RELOAD SysTick_LOAD_RELOAD_Msk

#define SysTick_VAL_CURRENT_Pos (0U)
#define SysTick_VAL_CURRENT_Msk (0xFFFFFFU << SysTick_VAL_CURRENT_Pos)
#define SysTick_VAL_CURRENT SysTick_VAL_CURRENT_Msk
#define DWT_CTRL_CYCCNTENA_Pos (0U)
#define DWT_CTRL_CYCCNTENA_Msk (0x1U << DWT_CTRL_CYCCNTENA_Pos)
#define DWT_CTRL_CYCCNTENA DWT_CTRL_CYCCNTENA_Msk
// Inverted sense: a one means that the core has no cycle counter.
#define DWT_CTRL_NOCYCCNT_Pos (25U)
#define DWT_CTRL_NOCYCCNT_Msk (0x1U << DWT_CTRL_NOCYCCNT_Pos)
#define DWT_CTRL_NOCYCCNT DWT_CTRL_NOCYCCNT_Msk
#define CoreDebug_DHCSR_C_DEBUGEN_Pos (0U)
#define CoreDebug_DHCSR_C_DEBUGEN_Msk (0x1U << CoreDebug_DHCSR_C_DEBUGEN_Pos)
#define CoreDebug_DHCSR_C_DEBUGEN CoreDebug_DHCSR_C_DEBUGEN_Msk
#define CoreDebug_DHCSR_C_HALT_Pos (1U)
#define CoreDebug_DHCSR_C_HALT_Msk (0x1U << CoreDebug_DHCSR_C_HALT_Pos)
#define CoreDebug_DHCSR_C_HALT CoreDebug_DHCSR_C_HALT_Msk
#define CoreDebug_DHCSR_C_STEP_Pos (2U)
#define CoreDebug_DHCSR_C_STEP_Msk (0x1U << CoreDebug_DHCSR_C_STEP_Pos)
#define CoreDebug_DHCSR_C_STEP CoreDebug_DHCSR_C_STEP_Msk
#define CoreDebug_DHCSR_C_MASKINTS_Pos (3U)
#define CoreDebug_DHCSR_C_MASKINTS_Msk (0x1U << CoreDebug_DHCSR_C_MASKINTS_Pos)
#define CoreDebug_DHCSR_C_MASKINTS CoreDebug_DHCSR_C_MASKINTS_Msk
// The status bits read here overlap the key field that writes use, so DHCSR reads and writes have
// different meanings in the upper half.
#define CoreDebug_DHCSR_S_HALT_Pos (17U)
#define CoreDebug_DHCSR_S_HALT_Msk (0x1U << CoreDebug_DHCSR_S_HALT_Pos)
#define CoreDebug_DHCSR_S_HALT CoreDebug_DHCSR_S_HALT_Msk
#define CoreDebug_DHCSR_S_SLEEP_Pos (18U)
#define CoreDebug_DHCSR_S_SLEEP_Msk (0x1U << CoreDebug_DHCSR_S_SLEEP_Pos)
#define CoreDebug_DHCSR_S_SLEEP CoreDebug_DHCSR_S_SLEEP_Msk
#define CoreDebug_DHCSR_S_LOCKUP_Pos (19U)
#define CoreDebug_DHCSR_S_LOCKUP_Msk (0x1U << CoreDebug_DHCSR_S_LOCKUP_Pos)
#define CoreDebug_DHCSR_S_LOCKUP CoreDebug_DHCSR_S_LOCKUP_Msk
#define CoreDebug_DHCSR_DBGKEY_Pos (16U)
#define CoreDebug_DHCSR_DBGKEY_Msk (0xFFFFU << CoreDebug_DHCSR_DBGKEY_Pos)
#define CoreDebug_DHCSR_DBGKEY CoreDebug_DHCSR_DBGKEY_Msk

#define CoreDebug_DEMCR_VC_CORERESET_Pos (0U)
#define CoreDebug_DEMCR_VC_CORERESET_Msk (0x1U << CoreDebug_DEMCR_VC_CORERESET_Pos)
#define CoreDebug_DEMCR_VC_CORERESET CoreDebug_DEMCR_VC_CORERESET_Msk
#define CoreDebug_DEMCR_MON_EN_Pos (16U)
#define CoreDebug_DEMCR_MON_EN_Msk (0x1U << CoreDebug_DEMCR_MON_EN_Pos)
#define CoreDebug_DEMCR_MON_EN CoreDebug_DEMCR_MON_EN_Msk
// Must be set before the DWT registers are used; CYCCNT does not count without it.
#define CoreDebug_DEMCR_TRCENA_Pos (24U)
#define CoreDebug_DEMCR_TRCENA_Msk (0x1U << CoreDebug_DEMCR_TRCENA_Pos)
#define CoreDebug_DEMCR_TRCENA CoreDebug_DEMCR_TRCENA_Msk
// The number of regions the hardware provides, and 0 when there is no protection unit. Region
// numbers written to RNR must stay below it.
#define MPU_TYPE_DREGION_Pos (8U)
#define MPU_TYPE_DREGION_Msk (0xFFU << MPU_TYPE_DREGION_Pos)
#define MPU_TYPE_DREGION MPU_TYPE_DREGION_Msk

#define MPU_CTRL_ENABLE_Pos (0U)
#define MPU_CTRL_ENABLE_Msk (0x1U << MPU_CTRL_ENABLE_Pos)
#define MPU_CTRL_ENABLE MPU_CTRL_ENABLE_Msk
#define MPU_CTRL_HFNMIENA_Pos (1U)
#define MPU_CTRL_HFNMIENA_Msk (0x1U << MPU_CTRL_HFNMIENA_Pos)
#define MPU_CTRL_HFNMIENA MPU_CTRL_HFNMIENA_Msk
// Keeps the default memory map for privileged code outside the regions. Without it, enabling the
// unit faults at once unless a region covers the running code.
#define MPU_CTRL_PRIVDEFENA_Pos (2U)
#define MPU_CTRL_PRIVDEFENA_Msk (0x1U << MPU_CTRL_PRIVDEFENA_Pos)
#define MPU_CTRL_PRIVDEFENA MPU_CTRL_PRIVDEFENA_Msk

#define MPU_RNR_REGION_Pos (0U)
#define MPU_RNR_REGION_Msk (0xFFU << MPU_RNR_REGION_Pos)
#define MPU_RNR_REGION MPU_RNR_REGION_Msk

#define MPU_RBAR_XN_Pos (0U)
#define MPU_RBAR_XN_Msk (0x1U << MPU_RBAR_XN_Pos)
#define MPU_RBAR_XN MPU_RBAR_XN_Msk
#define MPU_RBAR_AP_Pos (1U)
#define MPU_RBAR_AP_Msk (0x3U << MPU_RBAR_AP_Pos)
#define MPU_RBAR_AP MPU_RBAR_AP_Msk
#define MPU_RBAR_SH_Pos (3U)
#define MPU_RBAR_SH_Msk (0x3U << MPU_RBAR_SH_Pos)
#define MPU_RBAR_SH MPU_RBAR_SH_Msk
// Bases and limits count in steps of 32 bytes, and the limit is inclusive. A region from
// 0x20000000 to 0x2000FFFF has the base 0x20000000 and the limit bits 0x2000FFE0, the low five
// address bits being taken as ones.
#define MPU_RBAR_BASE_Pos (5U)
#define MPU_RBAR_BASE_Msk (0x7FFFFFFU << MPU_RBAR_BASE_Pos)
#define MPU_RBAR_BASE MPU_RBAR_BASE_Msk

#define MPU_RLAR_EN_Pos (0U)
#define MPU_RLAR_EN_Msk (0x1U << MPU_RLAR_EN_Pos)
#define MPU_RLAR_EN MPU_RLAR_EN_Msk
// An index from 0 to 7 into the attribute bytes of MAIR0 and MAIR1, not the attributes themselves,
// so those bytes must be set before the region is used.
#define MPU_RLAR_AttrIndx_Pos (1U)
#define MPU_RLAR_AttrIndx_Msk (0x7U << MPU_RLAR_AttrIndx_Pos)
#define MPU_RLAR_AttrIndx MPU_RLAR_AttrIndx_Msk
#define MPU_RLAR_PXN_Pos (4U)
#define MPU_RLAR_PXN_Msk (0x1U << MPU_RLAR_PXN_Pos)
#define MPU_RLAR_PXN MPU_RLAR_PXN_Msk
#define MPU_RLAR_LIMIT_Pos (5U)
#define MPU_RLAR_LIMIT_Msk (0x7FFFFFFU << MPU_RLAR_LIMIT_Pos)
#define MPU_RLAR_LIMIT MPU_RLAR_LIMIT_Msk
// Keeps the debug connection alive in the low-power mode at the cost of higher consumption, so
// current measured with it set is not representative.
#define DBGMCU_CR_DBG_STOP_Pos (1U)
#define DBGMCU_CR_DBG_STOP_Msk (0x1U << DBGMCU_CR_DBG_STOP_Pos)
#define DBGMCU_CR_DBG_STOP DBGMCU_CR_DBG_STOP_Msk
#define DBGMCU_CR_DBG_STANDBY_Pos (2U)
#define DBGMCU_CR_DBG_STANDBY_Msk (0x1U << DBGMCU_CR_DBG_STANDBY_Pos)
#define DBGMCU_CR_DBG_STANDBY DBGMCU_CR_DBG_STANDBY_Msk
#define DBGMCU_CR_TRACE_IOEN_Pos (4U)
#define DBGMCU_CR_TRACE_IOEN_Msk (0x1U << DBGMCU_CR_TRACE_IOEN_Pos)
#define DBGMCU_CR_TRACE_IOEN DBGMCU_CR_TRACE_IOEN_Msk
#define DBGMCU_CR_TRACE_EN_Pos (5U)
#define DBGMCU_CR_TRACE_EN_Msk (0x1U << DBGMCU_CR_TRACE_EN_Pos)
#define DBGMCU_CR_TRACE_EN DBGMCU_CR_TRACE_EN_Msk
#define DBGMCU_CR_TRACE_MODE_Pos (6U)
#define DBGMCU_CR_TRACE_MODE_Msk (0x3U << DBGMCU_CR_TRACE_MODE_Pos)
#define DBGMCU_CR_TRACE_MODE DBGMCU_CR_TRACE_MODE_Msk

// The device number takes only 12 bits and the revision starts at bit 16, so mask out the bits
// between them before comparing.
#define DBGMCU_IDCODE_DEV_ID_Pos (0U)
#define DBGMCU_IDCODE_DEV_ID_Msk (0xFFFU << DBGMCU_IDCODE_DEV_ID_Pos)
#define DBGMCU_IDCODE_DEV_ID DBGMCU_IDCODE_DEV_ID_Msk
#define DBGMCU_IDCODE_REV_ID_Pos (16U)
#define DBGMCU_IDCODE_REV_ID_Msk (0xFFFFU << DBGMCU_IDCODE_REV_ID_Pos)
#define DBGMCU_IDCODE_REV_ID DBGMCU_IDCODE_REV_ID_Msk
