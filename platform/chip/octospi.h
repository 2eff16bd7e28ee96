/*
 * Lays out one register block used for two controllers 0x1000 apart and names the fields inside
 * its registers. Code picks OCTOSPI1 or OCTOSPI2 and works through the Register32 members, whose
 * reads and writes reach the hardware or, on the twin, its model. A value is shifted left by a
 * field's _Pos to place it, and masked with _Msk and shifted back to read it. In indirect mode a
 * transfer starts with the last write it needs, to IR, AR or DR, so length, timing and format have
 * to be in place before that.
 */
#pragma once

// The octo-SPI interfaces.

#include <stddef.h>
#include <stdint.h>

#include "platform/chip/register.h"

// The gaps between registers are filled with plain uint32_t words, and a member added or removed
// shifts everything after it. The proxies have no default constructor, so the block cannot be
// declared as an ordinary variable; it is reached through a pointer to its address.
typedef struct {
    Register32 CR;  // 0x0
    uint32_t RESERVED0[1];
    Register32 DCR1;  // 0x8
    Register32 DCR2;  // 0xC
    Register32 DCR3;  // 0x10
    Register32 DCR4;  // 0x14
    uint32_t RESERVED1[2];
    Register32 SR;  // 0x20
    Register32 FCR;  // 0x24
    uint32_t RESERVED2[6];
    // Holds the byte count minus one, so a 256-byte transfer is written as 255.
    Register32 DLR;  // 0x40
    uint32_t RESERVED3[1];
    Register32 AR;  // 0x48
    uint32_t RESERVED4[1];
    // Window onto the data FIFO. An access through this member is 32 bits wide and moves four
    // bytes at once, so a tail of one to three bytes needs a narrower access at the same address,
    // such as through Register8.
    Register32 DR;  // 0x50
    // 0x54 to 0x7F is 44 bytes, hence 11 words.
    uint32_t RESERVED5[11];
    Register32 PSMKR;  // 0x80
    uint32_t RESERVED6[1];
    Register32 PSMAR;  // 0x88
    uint32_t RESERVED7[1];
    Register32 PIR;  // 0x90
    uint32_t RESERVED8[27];
    Register32 CCR;  // 0x100
    uint32_t RESERVED9[1];
    Register32 TCR;  // 0x108
    uint32_t RESERVED10[1];
    Register32 IR;  // 0x110
    uint32_t RESERVED11[3];
    Register32 ABR;  // 0x120
    uint32_t RESERVED12[3];
    Register32 LPTR;  // 0x130
    uint32_t RESERVED13[3];
    // The CCR, TCR, IR and ABR set is repeated here for wrapped reads, 0x40 higher, and from WCCR
    // on for writes, 0x80 higher. The inner spacing stays the same: TCR at 0x108 becomes WPTCR at
    // 0x148 and WTCR at 0x188.
    Register32 WPCCR;  // 0x140
    uint32_t RESERVED14[1];
    Register32 WPTCR;  // 0x148
    uint32_t RESERVED15[1];
    Register32 WPIR;  // 0x150
    uint32_t RESERVED16[3];
    Register32 WPABR;  // 0x160
    uint32_t RESERVED17[7];
    Register32 WCCR;  // 0x180
    uint32_t RESERVED18[1];
    Register32 WTCR;  // 0x188
    uint32_t RESERVED19[1];
    Register32 WIR;  // 0x190
    uint32_t RESERVED20[3];
    Register32 WABR;  // 0x1A0
    uint32_t RESERVED21[23];
    Register32 HLCR;  // 0x200
} OCTOSPI_TypeDef;
// Checked at compile time, so a wrong filler count stops the build instead of silently moving
// accesses to a neighbouring register.
static_assert(offsetof(OCTOSPI_TypeDef, CR) == 0x0);
static_assert(offsetof(OCTOSPI_TypeDef, DCR1) == 0x8);
static_assert(offsetof(OCTOSPI_TypeDef, DCR2) == 0xC);
static_assert(offsetof(OCTOSPI_TypeDef, DCR3) == 0x10);
static_assert(offsetof(OCTOSPI_TypeDef, DCR4) == 0x14);
static_assert(offsetof(OCTOSPI_TypeDef, SR) == 0x20);
static_assert(offsetof(OCTOSPI_TypeDef, FCR) == 0x24);
static_assert(offsetof(OCTOSPI_TypeDef, DLR) == 0x40);
static_assert(offsetof(OCTOSPI_TypeDef, AR) == 0x48);
static_assert(offsetof(OCTOSPI_TypeDef, DR) == 0x50);
static_assert(offsetof(OCTOSPI_TypeDef, PSMKR) == 0x80);
static_assert(offsetof(OCTOSPI_TypeDef, PSMAR) == 0x88);
static_assert(offsetof(OCTOSPI_TypeDef, PIR) == 0x90);
static_assert(offsetof(OCTOSPI_TypeDef, CCR) == 0x100);
static_assert(offsetof(OCTOSPI_TypeDef, TCR) == 0x108);
static_assert(offsetof(OCTOSPI_TypeDef, IR) == 0x110);
static_assert(offsetof(OCTOSPI_TypeDef, ABR) == 0x120);
static_assert(offsetof(OCTOSPI_TypeDef, LPTR) == 0x130);
static_assert(offsetof(OCTOSPI_TypeDef, WPCCR) == 0x140);
static_assert(offsetof(OCTOSPI_TypeDef, WPTCR) == 0x148);
static_assert(offsetof(OCTOSPI_TypeDef, WPIR) == 0x150);
static_assert(offsetof(OCTOSPI_TypeDef, WPABR) == 0x160);
static_assert(offsetof(OCTOSPI_TypeDef, WCCR) == 0x180);
static_assert(offsetof(OCTOSPI_TypeDef, WTCR) == 0x188);
static_assert(offsetof(OCTOSPI_TypeDef, WIR) == 0x190);
static_assert(offsetof(OCTOSPI_TypeDef, WABR) == 0x1A0);
static_assert(offsetof(OCTOSPI_TypeDef, HLCR) == 0x200);

#define OCTOSPI1 ((OCTOSPI_TypeDef*)0x420D1400UL)
#define OCTOSPI2 ((OCTOSPI_TypeDef*)0x420D2400UL)

#define OCTOSPI_CR_EN_Pos (0U)
#define OCTOSPI_CR_EN_Msk (0x1U << OCTOSPI_CR_EN_Pos)
#define OCTOSPI_CR_EN OCTOSPI_CR_EN_Msk
#define OCTOSPI_CR_ABORT_Pos (1U)
#define OCTOSPI_CR_ABORT_Msk (0x1U << OCTOSPI_CR_ABORT_Pos)
#define OCTOSPI_CR_ABORT OCTOSPI_CR_ABORT_Msk
#define OCTOSPI_CR_DMAEN_Pos (2U)
#define OCTOSPI_CR_DMAEN_Msk (0x1U << OCTOSPI_CR_DMAEN_Pos)
#define OCTOSPI_CR_DMAEN OCTOSPI_CR_DMAEN_Msk
#define OCTOSPI_CR_TCEN_Pos (3U)
#define OCTOSPI_CR_TCEN_Msk (0x1U << OCTOSPI_CR_TCEN_Pos)
#define OCTOSPI_CR_TCEN OCTOSPI_CR_TCEN_Msk
#define OCTOSPI_CR_DQM_Pos (6U)
#define OCTOSPI_CR_DQM_Msk (0x1U << OCTOSPI_CR_DQM_Pos)
#define OCTOSPI_CR_DQM OCTOSPI_CR_DQM_Msk
#define OCTOSPI_CR_FSEL_Pos (7U)
#define OCTOSPI_CR_FSEL_Msk (0x1U << OCTOSPI_CR_FSEL_Pos)
#define OCTOSPI_CR_FSEL OCTOSPI_CR_FSEL_Msk
// The threshold is the field value plus one, so 3 placed here, 0x300, stands for four bytes. A
// multi-bit field has to be cleared before a new value is OR-ed in: 1 OR-ed with 2 would leave 3.
#define OCTOSPI_CR_FTHRES_Pos (8U)
#define OCTOSPI_CR_FTHRES_Msk (0x1FU << OCTOSPI_CR_FTHRES_Pos)
#define OCTOSPI_CR_FTHRES OCTOSPI_CR_FTHRES_Msk
// The five interrupt enables from here to TOIE follow the order of the SR flags, 16 bits higher:
// TEF at 0 has TEIE at 16, and TOF at 4 has TOIE at 20.
#define OCTOSPI_CR_TEIE_Pos (16U)
#define OCTOSPI_CR_TEIE_Msk (0x1U << OCTOSPI_CR_TEIE_Pos)
#define OCTOSPI_CR_TEIE OCTOSPI_CR_TEIE_Msk
#define OCTOSPI_CR_TCIE_Pos (17U)
#define OCTOSPI_CR_TCIE_Msk (0x1U << OCTOSPI_CR_TCIE_Pos)
#define OCTOSPI_CR_TCIE OCTOSPI_CR_TCIE_Msk
#define OCTOSPI_CR_FTIE_Pos (18U)
#define OCTOSPI_CR_FTIE_Msk (0x1U << OCTOSPI_CR_FTIE_Pos)
#define OCTOSPI_CR_FTIE OCTOSPI_CR_FTIE_Msk
#define OCTOSPI_CR_SMIE_Pos (19U)
#define OCTOSPI_CR_SMIE_Msk (0x1U << OCTOSPI_CR_SMIE_Pos)
#define OCTOSPI_CR_SMIE OCTOSPI_CR_SMIE_Msk
#define OCTOSPI_CR_TOIE_Pos (20U)
#define OCTOSPI_CR_TOIE_Msk (0x1U << OCTOSPI_CR_TOIE_Pos)
#define OCTOSPI_CR_TOIE OCTOSPI_CR_TOIE_Msk
#define OCTOSPI_CR_APMS_Pos (22U)
#define OCTOSPI_CR_APMS_Msk (0x1U << OCTOSPI_CR_APMS_Pos)
#define OCTOSPI_CR_APMS OCTOSPI_CR_APMS_Msk
#define OCTOSPI_CR_PMM_Pos (23U)
#define OCTOSPI_CR_PMM_Msk (0x1U << OCTOSPI_CR_PMM_Pos)
#define OCTOSPI_CR_PMM OCTOSPI_CR_PMM_Msk
// Two bits select the functional mode, so values run from 0 to 3 and 3 fills the whole mask,
// 0x30000000. Change it while BUSY is clear.
#define OCTOSPI_CR_FMODE_Pos (28U)
#define OCTOSPI_CR_FMODE_Msk (0x3U << OCTOSPI_CR_FMODE_Pos)
#define OCTOSPI_CR_FMODE OCTOSPI_CR_FMODE_Msk

#define OCTOSPI_DCR1_CKMODE_Pos (0U)
#define OCTOSPI_DCR1_CKMODE_Msk (0x1U << OCTOSPI_DCR1_CKMODE_Pos)
#define OCTOSPI_DCR1_CKMODE OCTOSPI_DCR1_CKMODE_Msk
#define OCTOSPI_DCR1_FRCK_Pos (1U)
#define OCTOSPI_DCR1_FRCK_Msk (0x1U << OCTOSPI_DCR1_FRCK_Pos)
#define OCTOSPI_DCR1_FRCK OCTOSPI_DCR1_FRCK_Msk
#define OCTOSPI_DCR1_DLYBYP_Pos (3U)
#define OCTOSPI_DCR1_DLYBYP_Msk (0x1U << OCTOSPI_DCR1_DLYBYP_Pos)
#define OCTOSPI_DCR1_DLYBYP OCTOSPI_DCR1_DLYBYP_Msk
#define OCTOSPI_DCR1_CSHT_Pos (8U)
#define OCTOSPI_DCR1_CSHT_Msk (0x7U << OCTOSPI_DCR1_CSHT_Pos)
#define OCTOSPI_DCR1_CSHT OCTOSPI_DCR1_CSHT_Msk
// Encodes the memory size as a power of two: the device holds 2^(value + 1) bytes. For 8 MiB,
// which is 2^23, the value is 22 and the placed field is 0x160000.
#define OCTOSPI_DCR1_DEVSIZE_Pos (16U)
#define OCTOSPI_DCR1_DEVSIZE_Msk (0x1FU << OCTOSPI_DCR1_DEVSIZE_Pos)
#define OCTOSPI_DCR1_DEVSIZE OCTOSPI_DCR1_DEVSIZE_Msk
#define OCTOSPI_DCR1_MTYP_Pos (24U)
#define OCTOSPI_DCR1_MTYP_Msk (0x7U << OCTOSPI_DCR1_MTYP_Pos)
#define OCTOSPI_DCR1_MTYP OCTOSPI_DCR1_MTYP_Msk

// The kernel clock is divided by the value plus one, so 0 leaves it undivided and 3 divides it by
// four.
#define OCTOSPI_DCR2_PRESCALER_Pos (0U)
#define OCTOSPI_DCR2_PRESCALER_Msk (0xFFU << OCTOSPI_DCR2_PRESCALER_Pos)
#define OCTOSPI_DCR2_PRESCALER OCTOSPI_DCR2_PRESCALER_Msk
#define OCTOSPI_DCR2_WRAPSIZE_Pos (16U)
#define OCTOSPI_DCR2_WRAPSIZE_Msk (0x7U << OCTOSPI_DCR2_WRAPSIZE_Pos)
#define OCTOSPI_DCR2_WRAPSIZE OCTOSPI_DCR2_WRAPSIZE_Msk

#define OCTOSPI_SR_TEF_Pos (0U)
#define OCTOSPI_SR_TEF_Msk (0x1U << OCTOSPI_SR_TEF_Pos)
#define OCTOSPI_SR_TEF OCTOSPI_SR_TEF_Msk
#define OCTOSPI_SR_TCF_Pos (1U)
#define OCTOSPI_SR_TCF_Msk (0x1U << OCTOSPI_SR_TCF_Pos)
#define OCTOSPI_SR_TCF OCTOSPI_SR_TCF_Msk
#define OCTOSPI_SR_FTF_Pos (2U)
#define OCTOSPI_SR_FTF_Msk (0x1U << OCTOSPI_SR_FTF_Pos)
#define OCTOSPI_SR_FTF OCTOSPI_SR_FTF_Msk
#define OCTOSPI_SR_SMF_Pos (3U)
#define OCTOSPI_SR_SMF_Msk (0x1U << OCTOSPI_SR_SMF_Pos)
#define OCTOSPI_SR_SMF OCTOSPI_SR_SMF_Msk
#define OCTOSPI_SR_TOF_Pos (4U)
#define OCTOSPI_SR_TOF_Msk (0x1U << OCTOSPI_SR_TOF_Pos)
#define OCTOSPI_SR_TOF OCTOSPI_SR_TOF_Msk
#define OCTOSPI_SR_BUSY_Pos (5U)
#define OCTOSPI_SR_BUSY_Msk (0x1U << OCTOSPI_SR_BUSY_Pos)
#define OCTOSPI_SR_BUSY OCTOSPI_SR_BUSY_Msk
// Number of bytes in the FIFO, six bits wide. An SR value of 0x2006 masked with 0x3F00 and shifted
// right by 8 gives 32 bytes, while the low bits show TCF and FTF set.
#define OCTOSPI_SR_FLEVEL_Pos (8U)
#define OCTOSPI_SR_FLEVEL_Msk (0x3FU << OCTOSPI_SR_FLEVEL_Pos)
#define OCTOSPI_SR_FLEVEL OCTOSPI_SR_FLEVEL_Msk

// Each clear bit has the position of its flag in SR, and one write can clear several, such as CTEF
// and CTCF together with 0x3. Bit 2 is left out because FTF follows the FIFO level and drops when
// the FIFO is served.
#define OCTOSPI_FCR_CTEF_Pos (0U)
#define OCTOSPI_FCR_CTEF_Msk (0x1U << OCTOSPI_FCR_CTEF_Pos)
#define OCTOSPI_FCR_CTEF OCTOSPI_FCR_CTEF_Msk
#define OCTOSPI_FCR_CTCF_Pos (1U)
#define OCTOSPI_FCR_CTCF_Msk (0x1U << OCTOSPI_FCR_CTCF_Pos)
#define OCTOSPI_FCR_CTCF OCTOSPI_FCR_CTCF_Msk
#define OCTOSPI_FCR_CSMF_Pos (3U)
#define OCTOSPI_FCR_CSMF_Msk (0x1U << OCTOSPI_FCR_CSMF_Pos)
#define OCTOSPI_FCR_CSMF OCTOSPI_FCR_CSMF_Msk
#define OCTOSPI_FCR_CTOF_Pos (4U)
#define OCTOSPI_FCR_CTOF_Msk (0x1U << OCTOSPI_FCR_CTOF_Pos)
#define OCTOSPI_FCR_CTOF OCTOSPI_FCR_CTOF_Msk

// The register repeats one pattern per byte for instruction, address, alternate bytes and data:
// mode in bits 0 to 2, double rate in bit 3, size in bits 4 and 5. ADSIZE is thus at 8 + 4 = 12. A
// mode of 0 leaves that phase out of the command.
#define OCTOSPI_CCR_IMODE_Pos (0U)
#define OCTOSPI_CCR_IMODE_Msk (0x7U << OCTOSPI_CCR_IMODE_Pos)
#define OCTOSPI_CCR_IMODE OCTOSPI_CCR_IMODE_Msk
#define OCTOSPI_CCR_IDTR_Pos (3U)
#define OCTOSPI_CCR_IDTR_Msk (0x1U << OCTOSPI_CCR_IDTR_Pos)
#define OCTOSPI_CCR_IDTR OCTOSPI_CCR_IDTR_Msk
#define OCTOSPI_CCR_ISIZE_Pos (4U)
#define OCTOSPI_CCR_ISIZE_Msk (0x3U << OCTOSPI_CCR_ISIZE_Pos)
#define OCTOSPI_CCR_ISIZE OCTOSPI_CCR_ISIZE_Msk
#define OCTOSPI_CCR_ADMODE_Pos (8U)
#define OCTOSPI_CCR_ADMODE_Msk (0x7U << OCTOSPI_CCR_ADMODE_Pos)
#define OCTOSPI_CCR_ADMODE OCTOSPI_CCR_ADMODE_Msk
#define OCTOSPI_CCR_ADDTR_Pos (11U)
#define OCTOSPI_CCR_ADDTR_Msk (0x1U << OCTOSPI_CCR_ADDTR_Pos)
#define OCTOSPI_CCR_ADDTR OCTOSPI_CCR_ADDTR_Msk
#define OCTOSPI_CCR_ADSIZE_Pos (12U)
#define OCTOSPI_CCR_ADSIZE_Msk (0x3U << OCTOSPI_CCR_ADSIZE_Pos)
#define OCTOSPI_CCR_ADSIZE OCTOSPI_CCR_ADSIZE_Msk
#define OCTOSPI_CCR_ABMODE_Pos (16U)
#define OCTOSPI_CCR_ABMODE_Msk (0x7U << OCTOSPI_CCR_ABMODE_Pos)
#define OCTOSPI_CCR_ABMODE OCTOSPI_CCR_ABMODE_Msk
#define OCTOSPI_CCR_ABDTR_Pos (19U)
#define OCTOSPI_CCR_ABDTR_Msk (0x1U << OCTOSPI_CCR_ABDTR_Pos)
#define OCTOSPI_CCR_ABDTR OCTOSPI_CCR_ABDTR_Msk
#define OCTOSPI_CCR_ABSIZE_Pos (20U)
#define OCTOSPI_CCR_ABSIZE_Msk (0x3U << OCTOSPI_CCR_ABSIZE_Pos)
#define OCTOSPI_CCR_ABSIZE OCTOSPI_CCR_ABSIZE_Msk
// The data phase has no size field like the other three; in indirect mode its length comes from
// DLR.
#define OCTOSPI_CCR_DMODE_Pos (24U)
#define OCTOSPI_CCR_DMODE_Msk (0x7U << OCTOSPI_CCR_DMODE_Pos)
#define OCTOSPI_CCR_DMODE OCTOSPI_CCR_DMODE_Msk
#define OCTOSPI_CCR_DDTR_Pos (27U)
#define OCTOSPI_CCR_DDTR_Msk (0x1U << OCTOSPI_CCR_DDTR_Pos)
#define OCTOSPI_CCR_DDTR OCTOSPI_CCR_DDTR_Msk
#define OCTOSPI_CCR_DQSE_Pos (29U)
#define OCTOSPI_CCR_DQSE_Msk (0x1U << OCTOSPI_CCR_DQSE_Pos)
#define OCTOSPI_CCR_DQSE OCTOSPI_CCR_DQSE_Msk
// Bit 31 is why the masks are built from an unsigned 1: the result is 0x80000000, where a signed 1
// would be shifted into the sign bit.
#define OCTOSPI_CCR_SIOO_Pos (31U)
#define OCTOSPI_CCR_SIOO_Msk (0x1U << OCTOSPI_CCR_SIOO_Pos)
#define OCTOSPI_CCR_SIOO OCTOSPI_CCR_SIOO_Msk

// Five bits hold at most 31 dummy cycles. A value of 32 would land in bit 5, outside the field,
// and leave the count at 0.
#define OCTOSPI_TCR_DCYC_Pos (0U)
#define OCTOSPI_TCR_DCYC_Msk (0x1FU << OCTOSPI_TCR_DCYC_Pos)
#define OCTOSPI_TCR_DCYC OCTOSPI_TCR_DCYC_Msk
#define OCTOSPI_TCR_DHQC_Pos (28U)
#define OCTOSPI_TCR_DHQC_Msk (0x1U << OCTOSPI_TCR_DHQC_Pos)
#define OCTOSPI_TCR_DHQC OCTOSPI_TCR_DHQC_Msk
#define OCTOSPI_TCR_SSHIFT_Pos (30U)
#define OCTOSPI_TCR_SSHIFT_Msk (0x1U << OCTOSPI_TCR_SSHIFT_Pos)
#define OCTOSPI_TCR_SSHIFT OCTOSPI_TCR_SSHIFT_Msk
