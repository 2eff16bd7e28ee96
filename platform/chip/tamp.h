/*
 * Maps a block of 32-bit hardware registers onto a C struct at a fixed bus address and names the
 * bits of two of its configuration registers. Code reaches a register through the TAMP pointer and
 * combines the mask macros with what it reads or writes there. Nothing here runs: the layout is
 * checked while compiling, and the macros expand to plain constants. The struct, the offset checks
 * and the register count describe the same layout, so a change to one has to be carried into the
 * others.
 */
#pragma once

// The tamper and backup registers unit.

#include <stddef.h>
#include <stdint.h>

#include "platform/chip/register.h"

// Member order is the hardware address map, so members must not be sorted, removed or resized. The
// layout counts on Register32 taking exactly four bytes; the offset in each trailing comment is
// the sum of the sizes before it.
typedef struct {
    Register32 CR1;  // 0x0
    Register32 CR2;  // 0x4
    Register32 CR3;  // 0x8
    Register32 FLTCR;  // 0xC
    Register32 ATCR1;  // 0x10
    Register32 ATSEEDR;  // 0x14
    Register32 ATOR;  // 0x18
    Register32 ATCR2;  // 0x1C
    Register32 SECCFGR;  // 0x20
    Register32 PRIVCFGR;  // 0x24
    // Padding for the hole at 0x28; without it IER would move down to 0x28 and each later register
    // would be one word off.
    uint32_t RESERVED0[1];
    Register32 IER;  // 0x2C
    Register32 SR;  // 0x30
    Register32 MISR;  // 0x34
    Register32 SMISR;  // 0x38
    Register32 SCR;  // 0x3C
    Register32 COUNTR;  // 0x40
    uint32_t RESERVED1[4];
    Register32 ERCFGR;  // 0x54
    // Fills 0x58 to 0xFF: 42 words are 168 bytes, or 0xA8, and 0x58 + 0xA8 = 0x100, where the
    // backup registers begin.
    uint32_t RESERVED2[42];
    // From here the registers are contiguous, so backup register n sits at 0x100 + 4 * n; for
    // example, n = 20 gives 0x150.
    Register32 BKP0R;  // 0x100
    Register32 BKP1R;  // 0x104
    Register32 BKP2R;  // 0x108
    Register32 BKP3R;  // 0x10C
    Register32 BKP4R;  // 0x110
    Register32 BKP5R;  // 0x114
    Register32 BKP6R;  // 0x118
    Register32 BKP7R;  // 0x11C
    Register32 BKP8R;  // 0x120
    Register32 BKP9R;  // 0x124
    Register32 BKP10R;  // 0x128
    Register32 BKP11R;  // 0x12C
    Register32 BKP12R;  // 0x130
    Register32 BKP13R;  // 0x134
    Register32 BKP14R;  // 0x138
    Register32 BKP15R;  // 0x13C
    Register32 BKP16R;  // 0x140
    Register32 BKP17R;  // 0x144
    Register32 BKP18R;  // 0x148
    Register32 BKP19R;  // 0x14C
    Register32 BKP20R;  // 0x150
    Register32 BKP21R;  // 0x154
    Register32 BKP22R;  // 0x158
    Register32 BKP23R;  // 0x15C
    Register32 BKP24R;  // 0x160
    Register32 BKP25R;  // 0x164
    Register32 BKP26R;  // 0x168
    Register32 BKP27R;  // 0x16C
    Register32 BKP28R;  // 0x170
    Register32 BKP29R;  // 0x174
    Register32 BKP30R;  // 0x178
    Register32 BKP31R;  // 0x17C
} TAMP_TypeDef;
// These checks stop the build if a padding count, the member order or the size of Register32
// shifts a register. A wrong offset would otherwise compile and quietly access a neighbouring
// register.
static_assert(offsetof(TAMP_TypeDef, CR1) == 0x0);
static_assert(offsetof(TAMP_TypeDef, CR2) == 0x4);
static_assert(offsetof(TAMP_TypeDef, CR3) == 0x8);
static_assert(offsetof(TAMP_TypeDef, FLTCR) == 0xC);
static_assert(offsetof(TAMP_TypeDef, ATCR1) == 0x10);
static_assert(offsetof(TAMP_TypeDef, ATSEEDR) == 0x14);
static_assert(offsetof(TAMP_TypeDef, ATOR) == 0x18);
static_assert(offsetof(TAMP_TypeDef, ATCR2) == 0x1C);
static_assert(offsetof(TAMP_TypeDef, SECCFGR) == 0x20);
static_assert(offsetof(TAMP_TypeDef, PRIVCFGR) == 0x24);
static_assert(offsetof(TAMP_TypeDef, IER) == 0x2C);
static_assert(offsetof(TAMP_TypeDef, SR) == 0x30);
static_assert(offsetof(TAMP_TypeDef, MISR) == 0x34);
static_assert(offsetof(TAMP_TypeDef, SMISR) == 0x38);
static_assert(offsetof(TAMP_TypeDef, SCR) == 0x3C);
static_assert(offsetof(TAMP_TypeDef, COUNTR) == 0x40);
static_assert(offsetof(TAMP_TypeDef, ERCFGR) == 0x54);
static_assert(offsetof(TAMP_TypeDef, BKP0R) == 0x100);
static_assert(offsetof(TAMP_TypeDef, BKP1R) == 0x104);
static_assert(offsetof(TAMP_TypeDef, BKP2R) == 0x108);
static_assert(offsetof(TAMP_TypeDef, BKP3R) == 0x10C);
static_assert(offsetof(TAMP_TypeDef, BKP4R) == 0x110);
static_assert(offsetof(TAMP_TypeDef, BKP5R) == 0x114);
static_assert(offsetof(TAMP_TypeDef, BKP6R) == 0x118);
static_assert(offsetof(TAMP_TypeDef, BKP7R) == 0x11C);
static_assert(offsetof(TAMP_TypeDef, BKP8R) == 0x120);
static_assert(offsetof(TAMP_TypeDef, BKP9R) == 0x124);
static_assert(offsetof(TAMP_TypeDef, BKP10R) == 0x128);
static_assert(offsetof(TAMP_TypeDef, BKP11R) == 0x12C);
static_assert(offsetof(TAMP_TypeDef, BKP12R) == 0x130);
static_assert(offsetof(TAMP_TypeDef, BKP13R) == 0x134);
static_assert(offsetof(TAMP_TypeDef, BKP14R) == 0x138);
static_assert(offsetof(TAMP_TypeDef, BKP15R) == 0x13C);
static_assert(offsetof(TAMP_TypeDef, BKP16R) == 0x140);
static_assert(offsetof(TAMP_TypeDef, BKP17R) == 0x144);
static_assert(offsetof(TAMP_TypeDef, BKP18R) == 0x148);
static_assert(offsetof(TAMP_TypeDef, BKP19R) == 0x14C);
static_assert(offsetof(TAMP_TypeDef, BKP20R) == 0x150);
static_assert(offsetof(TAMP_TypeDef, BKP21R) == 0x154);
static_assert(offsetof(TAMP_TypeDef, BKP22R) == 0x158);
static_assert(offsetof(TAMP_TypeDef, BKP23R) == 0x15C);
static_assert(offsetof(TAMP_TypeDef, BKP24R) == 0x160);
static_assert(offsetof(TAMP_TypeDef, BKP25R) == 0x164);
static_assert(offsetof(TAMP_TypeDef, BKP26R) == 0x168);
static_assert(offsetof(TAMP_TypeDef, BKP27R) == 0x16C);
static_assert(offsetof(TAMP_TypeDef, BKP28R) == 0x170);
static_assert(offsetof(TAMP_TypeDef, BKP29R) == 0x174);
static_assert(offsetof(TAMP_TypeDef, BKP30R) == 0x178);
static_assert(offsetof(TAMP_TypeDef, BKP31R) == 0x17C);

#define TAMP ((TAMP_TypeDef*)0x46007C00UL)

// Each field has a bit position, a mask already shifted into place, and a bare name equal to the
// mask. To store a number in a wider field, clear the mask and then OR in the value shifted by the
// position: 12 in BKPWSEC is 12 << 16, or 0x000C0000.
#define TAMP_SECCFGR_BKPRWSEC_Pos (0U)
#define TAMP_SECCFGR_BKPRWSEC_Msk (0xFFU << TAMP_SECCFGR_BKPRWSEC_Pos)
#define TAMP_SECCFGR_BKPRWSEC TAMP_SECCFGR_BKPRWSEC_Msk
#define TAMP_SECCFGR_CNT1SEC_Pos (15U)
#define TAMP_SECCFGR_CNT1SEC_Msk (0x1U << TAMP_SECCFGR_CNT1SEC_Pos)
#define TAMP_SECCFGR_CNT1SEC TAMP_SECCFGR_CNT1SEC_Msk
#define TAMP_SECCFGR_BKPWSEC_Pos (16U)
#define TAMP_SECCFGR_BKPWSEC_Msk (0xFFU << TAMP_SECCFGR_BKPWSEC_Pos)
#define TAMP_SECCFGR_BKPWSEC TAMP_SECCFGR_BKPWSEC_Msk
#define TAMP_SECCFGR_BHKLOCK_Pos (30U)
#define TAMP_SECCFGR_BHKLOCK_Msk (0x1U << TAMP_SECCFGR_BHKLOCK_Pos)
#define TAMP_SECCFGR_BHKLOCK TAMP_SECCFGR_BHKLOCK_Msk
#define TAMP_SECCFGR_TAMPSEC_Pos (31U)
// The unsigned suffix matters here, since 1 shifted to bit 31 does not fit a signed 32-bit int.
#define TAMP_SECCFGR_TAMPSEC_Msk (0x1U << TAMP_SECCFGR_TAMPSEC_Pos)
#define TAMP_SECCFGR_TAMPSEC TAMP_SECCFGR_TAMPSEC_Msk

#define TAMP_PRIVCFGR_CNT1PRIV_Pos (15U)
#define TAMP_PRIVCFGR_CNT1PRIV_Msk (0x1U << TAMP_PRIVCFGR_CNT1PRIV_Pos)
#define TAMP_PRIVCFGR_CNT1PRIV TAMP_PRIVCFGR_CNT1PRIV_Msk
// The two backup fields are single bits here but eight bits wide in SECCFGR. Bit 30 is BKPWPRIV
// here and BHKLOCK there, and both are plain integers, so using the wrong register's macro
// compiles without a warning.
#define TAMP_PRIVCFGR_BKPRWPRIV_Pos (29U)
#define TAMP_PRIVCFGR_BKPRWPRIV_Msk (0x1U << TAMP_PRIVCFGR_BKPRWPRIV_Pos)
#define TAMP_PRIVCFGR_BKPRWPRIV TAMP_PRIVCFGR_BKPRWPRIV_Msk
#define TAMP_PRIVCFGR_BKPWPRIV_Pos (30U)
#define TAMP_PRIVCFGR_BKPWPRIV_Msk (0x1U << TAMP_PRIVCFGR_BKPWPRIV_Pos)
#define TAMP_PRIVCFGR_BKPWPRIV TAMP_PRIVCFGR_BKPWPRIV_Msk
#define TAMP_PRIVCFGR_TAMPPRIV_Pos (31U)
#define TAMP_PRIVCFGR_TAMPPRIV_Msk (0x1U << TAMP_PRIVCFGR_TAMPPRIV_Pos)
#define TAMP_PRIVCFGR_TAMPPRIV TAMP_PRIVCFGR_TAMPPRIV_Msk
// Matches BKP0R to BKP31R, so valid indexes run from 0 to 31.
#define TAMP_BACKUP_REGISTER_COUNT 32U
