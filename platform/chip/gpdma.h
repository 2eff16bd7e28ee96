/*
 * Describes two DMA controllers through one pair of register layouts: a small global block at each
 * controller's base, followed from offset 0x50 by identical channel blocks spaced 0x80 apart. Code
 * works on a channel block to set up, start and watch a transfer, and on the global block for what
 * concerns the channels together. The field macros come as a position, a mask and a short name
 * equal to the mask, so values must be shifted by the position before they are merged. The status,
 * clear and interrupt-enable fields share bit positions, and the link register's update bits
 * decide how a list node is laid out in memory.
 */
#pragma once

// The general-purpose and low-power DMA controllers: global registers and channels.
// A channel reloads its registers from a linked-list node in memory at CLBAR (high half) + CLLR.LA:
// the words present are CTR1, CTR2, CBR1, CSAR, CDAR, CTR3, CBR2 and CLLR, each when its
// update bit (UT1, UT2, UB1, USA, UDA, UT3, UB2, ULL) is set in the current CLLR, in this order.

#include <stddef.h>
#include <stdint.h>

#include "platform/chip/register.h"

// Only the global registers, 0x14 bytes in all. The channel blocks start at 0x50, beyond the end
// of this struct, and are reached through pointers of their own.
typedef struct {
    Register32 SECCFGR;  // 0x0
    Register32 PRIVCFGR;  // 0x4
    Register32 RCFGLOCKR;  // 0x8
    Register32 MISR;  // 0xC
    Register32 SMISR;  // 0x10
} DMA_TypeDef;
static_assert(offsetof(DMA_TypeDef, SECCFGR) == 0x0);
static_assert(offsetof(DMA_TypeDef, PRIVCFGR) == 0x4);
static_assert(offsetof(DMA_TypeDef, RCFGLOCKR) == 0x8);
static_assert(offsetof(DMA_TypeDef, MISR) == 0xC);
static_assert(offsetof(DMA_TypeDef, SMISR) == 0x10);

// One channel's registers. Both controllers use this layout, so a driver can take a pointer to it
// without knowing which controller the channel belongs to.
typedef struct {
    Register32 CLBAR;  // 0x0
    uint32_t RESERVED0[2];
    Register32 CFCR;  // 0xC
    Register32 CSR;  // 0x10
    Register32 CCR;  // 0x14
    // Ten words cover 0x18 to 0x3F, which puts the transfer registers at 0x40.
    uint32_t RESERVED1[10];
    Register32 CTR1;  // 0x40
    Register32 CTR2;  // 0x44
    Register32 CBR1;  // 0x48
    Register32 CSAR;  // 0x4C
    Register32 CDAR;  // 0x50
    Register32 CTR3;  // 0x54
    Register32 CBR2;  // 0x58
    // Eight words cover 0x5C to 0x7B. CLLR therefore does not follow CBR2 here, although the two
    // words are adjacent in a list node that holds both, so this struct cannot double as the
    // node's layout.
    uint32_t RESERVED2[8];
    Register32 CLLR;  // 0x7C
} DMA_Channel_TypeDef;
static_assert(offsetof(DMA_Channel_TypeDef, CLBAR) == 0x0);
static_assert(offsetof(DMA_Channel_TypeDef, CFCR) == 0xC);
static_assert(offsetof(DMA_Channel_TypeDef, CSR) == 0x10);
static_assert(offsetof(DMA_Channel_TypeDef, CCR) == 0x14);
static_assert(offsetof(DMA_Channel_TypeDef, CTR1) == 0x40);
static_assert(offsetof(DMA_Channel_TypeDef, CTR2) == 0x44);
static_assert(offsetof(DMA_Channel_TypeDef, CBR1) == 0x48);
static_assert(offsetof(DMA_Channel_TypeDef, CSAR) == 0x4C);
static_assert(offsetof(DMA_Channel_TypeDef, CDAR) == 0x50);
static_assert(offsetof(DMA_Channel_TypeDef, CTR3) == 0x54);
static_assert(offsetof(DMA_Channel_TypeDef, CBR2) == 0x58);
static_assert(offsetof(DMA_Channel_TypeDef, CLLR) == 0x7C);
// The size must equal the channel spacing. Ending the struct at CLLR, 0x7C + 4, achieves this
// without tail padding.
static_assert(sizeof(DMA_Channel_TypeDef) == 0x80);

// These are typed pointers, so adding to them steps by whole structs. Cast to an integer before
// doing byte arithmetic on the base.
#define GPDMA1 ((DMA_TypeDef*)0x40020000UL)
#define LPDMA1 ((DMA_TypeDef*)0x46025000UL)
// Each address is the controller's base + 0x50 + 0x80 * n. For channel 3 that is 0x40020000 + 0x50
// + 0x180 = 0x400201D0. DMA_CHANNEL computes the same value, but needs its base as an integer:
// given the GPDMA1 pointer itself, the additions would be scaled by the struct's 20 bytes.
#define GPDMA1_Channel0 ((DMA_Channel_TypeDef*)0x40020050UL)
#define GPDMA1_Channel1 ((DMA_Channel_TypeDef*)0x400200D0UL)
#define GPDMA1_Channel2 ((DMA_Channel_TypeDef*)0x40020150UL)
#define GPDMA1_Channel3 ((DMA_Channel_TypeDef*)0x400201D0UL)
#define GPDMA1_Channel4 ((DMA_Channel_TypeDef*)0x40020250UL)
#define GPDMA1_Channel5 ((DMA_Channel_TypeDef*)0x400202D0UL)
#define GPDMA1_Channel6 ((DMA_Channel_TypeDef*)0x40020350UL)
#define GPDMA1_Channel7 ((DMA_Channel_TypeDef*)0x400203D0UL)
#define GPDMA1_Channel8 ((DMA_Channel_TypeDef*)0x40020450UL)
#define GPDMA1_Channel9 ((DMA_Channel_TypeDef*)0x400204D0UL)
#define GPDMA1_Channel10 ((DMA_Channel_TypeDef*)0x40020550UL)
#define GPDMA1_Channel11 ((DMA_Channel_TypeDef*)0x400205D0UL)
#define GPDMA1_Channel12 ((DMA_Channel_TypeDef*)0x40020650UL)
#define GPDMA1_Channel13 ((DMA_Channel_TypeDef*)0x400206D0UL)
#define GPDMA1_Channel14 ((DMA_Channel_TypeDef*)0x40020750UL)
#define GPDMA1_Channel15 ((DMA_Channel_TypeDef*)0x400207D0UL)
#define LPDMA1_Channel0 ((DMA_Channel_TypeDef*)0x46025050UL)
#define LPDMA1_Channel1 ((DMA_Channel_TypeDef*)0x460250D0UL)
#define LPDMA1_Channel2 ((DMA_Channel_TypeDef*)0x46025150UL)
#define LPDMA1_Channel3 ((DMA_Channel_TypeDef*)0x460251D0UL)
// Bounds the index for GPDMA1 only. LPDMA1 has just channels 0 to 3 above, and DMA_CHANNEL does
// not check n, so a loop over LPDMA1 needs a smaller limit.
#define GPDMA1_CHANNEL_COUNT 16U
// Channel n of a controller at `base`.
#define DMA_CHANNEL(base, n) ((DMA_Channel_TypeDef*)((base) + 0x50UL + 0x80UL * (n)))

// Status flags of one channel. The event flags fill bits 8 to 14 (together 0x7F00) and have
// partners in CFCR and CCR at the same positions. IDLEF and FIFOL describe the present state and
// have no clear bit.
#define DMA_CSR_IDLEF_Pos (0U)
#define DMA_CSR_IDLEF_Msk (0x1U << DMA_CSR_IDLEF_Pos)
#define DMA_CSR_IDLEF DMA_CSR_IDLEF_Msk
#define DMA_CSR_TCF_Pos (8U)
#define DMA_CSR_TCF_Msk (0x1U << DMA_CSR_TCF_Pos)
#define DMA_CSR_TCF DMA_CSR_TCF_Msk
#define DMA_CSR_HTF_Pos (9U)
#define DMA_CSR_HTF_Msk (0x1U << DMA_CSR_HTF_Pos)
#define DMA_CSR_HTF DMA_CSR_HTF_Msk
#define DMA_CSR_DTEF_Pos (10U)
#define DMA_CSR_DTEF_Msk (0x1U << DMA_CSR_DTEF_Pos)
#define DMA_CSR_DTEF DMA_CSR_DTEF_Msk
#define DMA_CSR_ULEF_Pos (11U)
#define DMA_CSR_ULEF_Msk (0x1U << DMA_CSR_ULEF_Pos)
#define DMA_CSR_ULEF DMA_CSR_ULEF_Msk
#define DMA_CSR_USEF_Pos (12U)
#define DMA_CSR_USEF_Msk (0x1U << DMA_CSR_USEF_Pos)
#define DMA_CSR_USEF DMA_CSR_USEF_Msk
#define DMA_CSR_SUSPF_Pos (13U)
#define DMA_CSR_SUSPF_Msk (0x1U << DMA_CSR_SUSPF_Pos)
#define DMA_CSR_SUSPF DMA_CSR_SUSPF_Msk
#define DMA_CSR_TOF_Pos (14U)
#define DMA_CSR_TOF_Msk (0x1U << DMA_CSR_TOF_Pos)
#define DMA_CSR_TOF DMA_CSR_TOF_Msk
// An eight-bit level rather than a flag. Mask first, then shift right by 16 to get the number.
#define DMA_CSR_FIFOL_Pos (16U)
#define DMA_CSR_FIFOL_Msk (0xFFU << DMA_CSR_FIFOL_Pos)
#define DMA_CSR_FIFOL DMA_CSR_FIFOL_Msk

// Clear bits for the event flags, at the same positions as in CSR. A CSR value masked with 0x7F00
// can thus be written here to clear just the flags that were seen, leaving one that rises in
// between for the next pass.
#define DMA_CFCR_TCF_Pos (8U)
#define DMA_CFCR_TCF_Msk (0x1U << DMA_CFCR_TCF_Pos)
#define DMA_CFCR_TCF DMA_CFCR_TCF_Msk
#define DMA_CFCR_HTF_Pos (9U)
#define DMA_CFCR_HTF_Msk (0x1U << DMA_CFCR_HTF_Pos)
#define DMA_CFCR_HTF DMA_CFCR_HTF_Msk
#define DMA_CFCR_DTEF_Pos (10U)
#define DMA_CFCR_DTEF_Msk (0x1U << DMA_CFCR_DTEF_Pos)
#define DMA_CFCR_DTEF DMA_CFCR_DTEF_Msk
#define DMA_CFCR_ULEF_Pos (11U)
#define DMA_CFCR_ULEF_Msk (0x1U << DMA_CFCR_ULEF_Pos)
#define DMA_CFCR_ULEF DMA_CFCR_ULEF_Msk
#define DMA_CFCR_USEF_Pos (12U)
#define DMA_CFCR_USEF_Msk (0x1U << DMA_CFCR_USEF_Pos)
#define DMA_CFCR_USEF DMA_CFCR_USEF_Msk
#define DMA_CFCR_SUSPF_Pos (13U)
#define DMA_CFCR_SUSPF_Msk (0x1U << DMA_CFCR_SUSPF_Pos)
#define DMA_CFCR_SUSPF DMA_CFCR_SUSPF_Msk
#define DMA_CFCR_TOF_Pos (14U)
#define DMA_CFCR_TOF_Msk (0x1U << DMA_CFCR_TOF_Pos)
#define DMA_CFCR_TOF DMA_CFCR_TOF_Msk

// Bits 0 to 2 control the channel's running state, while bits 8 to 14 enable interrupts. Use the
// masks to change one group without disturbing the other.
#define DMA_CCR_EN_Pos (0U)
#define DMA_CCR_EN_Msk (0x1U << DMA_CCR_EN_Pos)
#define DMA_CCR_EN DMA_CCR_EN_Msk
#define DMA_CCR_RESET_Pos (1U)
#define DMA_CCR_RESET_Msk (0x1U << DMA_CCR_RESET_Pos)
#define DMA_CCR_RESET DMA_CCR_RESET_Msk
#define DMA_CCR_SUSP_Pos (2U)
#define DMA_CCR_SUSP_Msk (0x1U << DMA_CCR_SUSP_Pos)
#define DMA_CCR_SUSP DMA_CCR_SUSP_Msk
// From here to TOIE each enable bit sits where its flag sits in CSR, so CSR & CCR & 0x7F00 leaves
// the flags that are both raised and enabled. Without the 0x7F00 the control bits and the upper
// fields would mix into the result.
#define DMA_CCR_TCIE_Pos (8U)
#define DMA_CCR_TCIE_Msk (0x1U << DMA_CCR_TCIE_Pos)
#define DMA_CCR_TCIE DMA_CCR_TCIE_Msk
#define DMA_CCR_HTIE_Pos (9U)
#define DMA_CCR_HTIE_Msk (0x1U << DMA_CCR_HTIE_Pos)
#define DMA_CCR_HTIE DMA_CCR_HTIE_Msk
#define DMA_CCR_DTEIE_Pos (10U)
#define DMA_CCR_DTEIE_Msk (0x1U << DMA_CCR_DTEIE_Pos)
#define DMA_CCR_DTEIE DMA_CCR_DTEIE_Msk
#define DMA_CCR_ULEIE_Pos (11U)
#define DMA_CCR_ULEIE_Msk (0x1U << DMA_CCR_ULEIE_Pos)
#define DMA_CCR_ULEIE DMA_CCR_ULEIE_Msk
#define DMA_CCR_USEIE_Pos (12U)
#define DMA_CCR_USEIE_Msk (0x1U << DMA_CCR_USEIE_Pos)
#define DMA_CCR_USEIE DMA_CCR_USEIE_Msk
#define DMA_CCR_SUSPIE_Pos (13U)
#define DMA_CCR_SUSPIE_Msk (0x1U << DMA_CCR_SUSPIE_Pos)
#define DMA_CCR_SUSPIE DMA_CCR_SUSPIE_Msk
#define DMA_CCR_TOIE_Pos (14U)
#define DMA_CCR_TOIE_Msk (0x1U << DMA_CCR_TOIE_Pos)
#define DMA_CCR_TOIE DMA_CCR_TOIE_Msk
#define DMA_CCR_LSM_Pos (16U)
#define DMA_CCR_LSM_Msk (0x1U << DMA_CCR_LSM_Pos)
#define DMA_CCR_LSM DMA_CCR_LSM_Msk
#define DMA_CCR_LAP_Pos (17U)
#define DMA_CCR_LAP_Msk (0x1U << DMA_CCR_LAP_Pos)
#define DMA_CCR_LAP DMA_CCR_LAP_Msk
// Holds a level from 0 to 3. Level 2 is 2U << 22 = 0x800000; the bare macro is the full mask and
// so selects level 3.
#define DMA_CCR_PRIO_Pos (22U)
#define DMA_CCR_PRIO_Msk (0x3U << DMA_CCR_PRIO_Pos)
#define DMA_CCR_PRIO DMA_CCR_PRIO_Msk

// Holds the base-2 logarithm of the source data width in bytes, not the width itself: 4-byte data
// is stored as 2. Writing 4 would miss the two-bit field and set bit 2.
#define DMA_CTR1_SDW_LOG2_Pos (0U)
#define DMA_CTR1_SDW_LOG2_Msk (0x3U << DMA_CTR1_SDW_LOG2_Pos)
#define DMA_CTR1_SDW_LOG2 DMA_CTR1_SDW_LOG2_Msk
#define DMA_CTR1_SINC_Pos (3U)
#define DMA_CTR1_SINC_Msk (0x1U << DMA_CTR1_SINC_Pos)
#define DMA_CTR1_SINC DMA_CTR1_SINC_Msk
// Holds the burst length minus one, so six bits cover 1 to 64 beats. A burst of 4 is 3U << 4 =
// 0x30, and a field of zero means single beats.
#define DMA_CTR1_SBL_1_Pos (4U)
#define DMA_CTR1_SBL_1_Msk (0x3FU << DMA_CTR1_SBL_1_Pos)
#define DMA_CTR1_SBL_1 DMA_CTR1_SBL_1_Msk
#define DMA_CTR1_PAM_Pos (11U)
#define DMA_CTR1_PAM_Msk (0x3U << DMA_CTR1_PAM_Pos)
#define DMA_CTR1_PAM DMA_CTR1_PAM_Msk
#define DMA_CTR1_SBX_Pos (13U)
#define DMA_CTR1_SBX_Msk (0x1U << DMA_CTR1_SBX_Pos)
#define DMA_CTR1_SBX DMA_CTR1_SBX_Msk
#define DMA_CTR1_SAP_Pos (14U)
#define DMA_CTR1_SAP_Msk (0x1U << DMA_CTR1_SAP_Pos)
#define DMA_CTR1_SAP DMA_CTR1_SAP_Msk
#define DMA_CTR1_SSEC_Pos (15U)
#define DMA_CTR1_SSEC_Msk (0x1U << DMA_CTR1_SSEC_Pos)
#define DMA_CTR1_SSEC DMA_CTR1_SSEC_Msk
// The destination fields largely repeat the source fields 16 bits higher: width 0 and 16,
// increment 3 and 19, burst 4 and 20, port 14 and 30, security 15 and 31. DBX is the exception, at
// 26 and not 29, so shifting a whole source setting up by 16 does not give a valid destination
// setting.
#define DMA_CTR1_DDW_LOG2_Pos (16U)
#define DMA_CTR1_DDW_LOG2_Msk (0x3U << DMA_CTR1_DDW_LOG2_Pos)
#define DMA_CTR1_DDW_LOG2 DMA_CTR1_DDW_LOG2_Msk
#define DMA_CTR1_DINC_Pos (19U)
#define DMA_CTR1_DINC_Msk (0x1U << DMA_CTR1_DINC_Pos)
#define DMA_CTR1_DINC DMA_CTR1_DINC_Msk
#define DMA_CTR1_DBL_1_Pos (20U)
#define DMA_CTR1_DBL_1_Msk (0x3FU << DMA_CTR1_DBL_1_Pos)
#define DMA_CTR1_DBL_1 DMA_CTR1_DBL_1_Msk
#define DMA_CTR1_DBX_Pos (26U)
#define DMA_CTR1_DBX_Msk (0x1U << DMA_CTR1_DBX_Pos)
#define DMA_CTR1_DBX DMA_CTR1_DBX_Msk
#define DMA_CTR1_DHX_Pos (27U)
#define DMA_CTR1_DHX_Msk (0x1U << DMA_CTR1_DHX_Pos)
#define DMA_CTR1_DHX DMA_CTR1_DHX_Msk
#define DMA_CTR1_DAP_Pos (30U)
#define DMA_CTR1_DAP_Msk (0x1U << DMA_CTR1_DAP_Pos)
#define DMA_CTR1_DAP DMA_CTR1_DAP_Msk
#define DMA_CTR1_DSEC_Pos (31U)
// The U suffix matters here: bit 31 does not fit a signed 32-bit int, so the shift has to be done
// in unsigned arithmetic.
#define DMA_CTR1_DSEC_Msk (0x1U << DMA_CTR1_DSEC_Pos)
#define DMA_CTR1_DSEC DMA_CTR1_DSEC_Msk

// Seven bits, so request numbers run from 0 to 127. A larger number must be masked, or it spills
// into bit 7 and above, towards SWREQ and its neighbours.
#define DMA_CTR2_REQSEL_Pos (0U)
#define DMA_CTR2_REQSEL_Msk (0x7FU << DMA_CTR2_REQSEL_Pos)
#define DMA_CTR2_REQSEL DMA_CTR2_REQSEL_Msk
#define DMA_CTR2_SWREQ_Pos (9U)
#define DMA_CTR2_SWREQ_Msk (0x1U << DMA_CTR2_SWREQ_Pos)
#define DMA_CTR2_SWREQ DMA_CTR2_SWREQ_Msk
#define DMA_CTR2_DREQ_Pos (10U)
#define DMA_CTR2_DREQ_Msk (0x1U << DMA_CTR2_DREQ_Pos)
#define DMA_CTR2_DREQ DMA_CTR2_DREQ_Msk
#define DMA_CTR2_BREQ_Pos (11U)
#define DMA_CTR2_BREQ_Msk (0x1U << DMA_CTR2_BREQ_Pos)
#define DMA_CTR2_BREQ DMA_CTR2_BREQ_Msk
#define DMA_CTR2_TRIGM_Pos (14U)
#define DMA_CTR2_TRIGM_Msk (0x3U << DMA_CTR2_TRIGM_Pos)
#define DMA_CTR2_TRIGM DMA_CTR2_TRIGM_Msk
// Six bits select the trigger, while its polarity is a separate field at bit 24. Both need setting
// when a trigger is configured.
#define DMA_CTR2_TRIGSEL_Pos (16U)
#define DMA_CTR2_TRIGSEL_Msk (0x3FU << DMA_CTR2_TRIGSEL_Pos)
#define DMA_CTR2_TRIGSEL DMA_CTR2_TRIGSEL_Msk
#define DMA_CTR2_TRIGPOL_Pos (24U)
#define DMA_CTR2_TRIGPOL_Msk (0x3U << DMA_CTR2_TRIGPOL_Pos)
#define DMA_CTR2_TRIGPOL DMA_CTR2_TRIGPOL_Msk
// Chooses when the transfer-complete event is raised, with codes 0 to 3. The field reaches bit 31,
// so its mask is 0xC0000000.
#define DMA_CTR2_TCEM_Pos (30U)
#define DMA_CTR2_TCEM_Msk (0x3U << DMA_CTR2_TCEM_Pos)
#define DMA_CTR2_TCEM DMA_CTR2_TCEM_Msk

// Sixteen bits limit one block to 65535 bytes, and longer transfers have to be split. An unmasked
// 100000 (0x186A0) would leave 0x86A0 = 34464 here and set the lowest bit of BRC.
#define DMA_CBR1_BNDT_Pos (0U)
#define DMA_CBR1_BNDT_Msk (0xFFFFU << DMA_CBR1_BNDT_Pos)
#define DMA_CBR1_BNDT DMA_CBR1_BNDT_Msk
// Eleven bits give a repeat count of 0 to 2047, in bits 16 to 26.
#define DMA_CBR1_BRC_Pos (16U)
#define DMA_CBR1_BRC_Msk (0x7FFU << DMA_CBR1_BRC_Pos)
#define DMA_CBR1_BRC DMA_CBR1_BRC_Msk
#define DMA_CBR1_SDEC_Pos (28U)
#define DMA_CBR1_SDEC_Msk (0x1U << DMA_CBR1_SDEC_Pos)
#define DMA_CBR1_SDEC DMA_CBR1_SDEC_Msk
#define DMA_CBR1_DDEC_Pos (29U)
#define DMA_CBR1_DDEC_Msk (0x1U << DMA_CBR1_DDEC_Pos)
#define DMA_CBR1_DDEC DMA_CBR1_DDEC_Msk
#define DMA_CBR1_BRSDEC_Pos (30U)
#define DMA_CBR1_BRSDEC_Msk (0x1U << DMA_CBR1_BRSDEC_Pos)
#define DMA_CBR1_BRSDEC DMA_CBR1_BRSDEC_Msk
#define DMA_CBR1_BRDDEC_Pos (31U)
#define DMA_CBR1_BRDDEC_Msk (0x1U << DMA_CBR1_BRDDEC_Pos)
#define DMA_CBR1_BRDDEC DMA_CBR1_BRDDEC_Msk

// The field covers address bits 2 to 15 in place, so a node's offset is its address & 0xFFFC with
// no shift. For a node at 0x20011234 that is 0x1234, with 0x20010000 in CLBAR. The lowest two
// address bits cannot be stored, so nodes must be 4-byte aligned, and as CLBAR is not among the
// reloaded words, a whole list has to lie within one 64 KB window.
#define DMA_CLLR_LA_Pos (2U)
#define DMA_CLLR_LA_Msk (0x3FFFU << DMA_CLLR_LA_Pos)
#define DMA_CLLR_LA DMA_CLLR_LA_Msk
// Lets the next node supply a new CLLR. The update bits describe the node being pointed to, not
// the one that contains them. With UB1, USA and ULL set (0x30010000 plus the offset) that node is
// three words long: CBR1 at 0, CSAR at 4 and CLLR at 8. A mismatch between bits and node loads
// words into the wrong registers.
#define DMA_CLLR_ULL_Pos (16U)
#define DMA_CLLR_ULL_Msk (0x1U << DMA_CLLR_ULL_Pos)
#define DMA_CLLR_ULL DMA_CLLR_ULL_Msk
#define DMA_CLLR_UB2_Pos (25U)
#define DMA_CLLR_UB2_Msk (0x1U << DMA_CLLR_UB2_Pos)
#define DMA_CLLR_UB2 DMA_CLLR_UB2_Msk
#define DMA_CLLR_UT3_Pos (26U)
#define DMA_CLLR_UT3_Msk (0x1U << DMA_CLLR_UT3_Pos)
#define DMA_CLLR_UT3 DMA_CLLR_UT3_Msk
#define DMA_CLLR_UDA_Pos (27U)
#define DMA_CLLR_UDA_Msk (0x1U << DMA_CLLR_UDA_Pos)
#define DMA_CLLR_UDA DMA_CLLR_UDA_Msk
#define DMA_CLLR_USA_Pos (28U)
#define DMA_CLLR_USA_Msk (0x1U << DMA_CLLR_USA_Pos)
#define DMA_CLLR_USA DMA_CLLR_USA_Msk
#define DMA_CLLR_UB1_Pos (29U)
#define DMA_CLLR_UB1_Msk (0x1U << DMA_CLLR_UB1_Pos)
#define DMA_CLLR_UB1 DMA_CLLR_UB1_Msk
#define DMA_CLLR_UT2_Pos (30U)
#define DMA_CLLR_UT2_Msk (0x1U << DMA_CLLR_UT2_Pos)
#define DMA_CLLR_UT2 DMA_CLLR_UT2_Msk
// The update bits run downwards from here in node order, from UT1 at 31 to UB2 at 25, with ULL
// apart at 16. A node with all eight words takes 32 bytes and needs 0xFE010000 plus its offset.
#define DMA_CLLR_UT1_Pos (31U)
#define DMA_CLLR_UT1_Msk (0x1U << DMA_CLLR_UT1_Pos)
#define DMA_CLLR_UT1 DMA_CLLR_UT1_Msk

// Only the upper half of the address is kept; the lower half comes from CLLR.
#define DMA_CLBAR_LBA_Pos (16U)
#define DMA_CLBAR_LBA_Msk (0xFFFFU << DMA_CLBAR_LBA_Pos)
#define DMA_CLBAR_LBA DMA_CLBAR_LBA_Msk

// One bit per channel, with bit n for channel n, so 1U << n can replace the named masks: channel 5
// is 0x20. The bit tells only that the channel has an interrupt pending; its CSR tells which event
// it was. On LPDMA1 only MIS0 to MIS3 match a channel defined above.
#define DMA_MISR_MIS0_Pos (0U)
#define DMA_MISR_MIS0_Msk (0x1U << DMA_MISR_MIS0_Pos)
#define DMA_MISR_MIS0 DMA_MISR_MIS0_Msk
#define DMA_MISR_MIS1_Pos (1U)
#define DMA_MISR_MIS1_Msk (0x1U << DMA_MISR_MIS1_Pos)
#define DMA_MISR_MIS1 DMA_MISR_MIS1_Msk
#define DMA_MISR_MIS2_Pos (2U)
#define DMA_MISR_MIS2_Msk (0x1U << DMA_MISR_MIS2_Pos)
#define DMA_MISR_MIS2 DMA_MISR_MIS2_Msk
#define DMA_MISR_MIS3_Pos (3U)
#define DMA_MISR_MIS3_Msk (0x1U << DMA_MISR_MIS3_Pos)
#define DMA_MISR_MIS3 DMA_MISR_MIS3_Msk
#define DMA_MISR_MIS4_Pos (4U)
#define DMA_MISR_MIS4_Msk (0x1U << DMA_MISR_MIS4_Pos)
#define DMA_MISR_MIS4 DMA_MISR_MIS4_Msk
#define DMA_MISR_MIS5_Pos (5U)
#define DMA_MISR_MIS5_Msk (0x1U << DMA_MISR_MIS5_Pos)
#define DMA_MISR_MIS5 DMA_MISR_MIS5_Msk
#define DMA_MISR_MIS6_Pos (6U)
#define DMA_MISR_MIS6_Msk (0x1U << DMA_MISR_MIS6_Pos)
#define DMA_MISR_MIS6 DMA_MISR_MIS6_Msk
#define DMA_MISR_MIS7_Pos (7U)
#define DMA_MISR_MIS7_Msk (0x1U << DMA_MISR_MIS7_Pos)
#define DMA_MISR_MIS7 DMA_MISR_MIS7_Msk
#define DMA_MISR_MIS8_Pos (8U)
#define DMA_MISR_MIS8_Msk (0x1U << DMA_MISR_MIS8_Pos)
#define DMA_MISR_MIS8 DMA_MISR_MIS8_Msk
#define DMA_MISR_MIS9_Pos (9U)
#define DMA_MISR_MIS9_Msk (0x1U << DMA_MISR_MIS9_Pos)
#define DMA_MISR_MIS9 DMA_MISR_MIS9_Msk
#define DMA_MISR_MIS10_Pos (10U)
#define DMA_MISR_MIS10_Msk (0x1U << DMA_MISR_MIS10_Pos)
#define DMA_MISR_MIS10 DMA_MISR_MIS10_Msk
#define DMA_MISR_MIS11_Pos (11U)
#define DMA_MISR_MIS11_Msk (0x1U << DMA_MISR_MIS11_Pos)
#define DMA_MISR_MIS11 DMA_MISR_MIS11_Msk
#define DMA_MISR_MIS12_Pos (12U)
#define DMA_MISR_MIS12_Msk (0x1U << DMA_MISR_MIS12_Pos)
#define DMA_MISR_MIS12 DMA_MISR_MIS12_Msk
#define DMA_MISR_MIS13_Pos (13U)
#define DMA_MISR_MIS13_Msk (0x1U << DMA_MISR_MIS13_Pos)
#define DMA_MISR_MIS13 DMA_MISR_MIS13_Msk
#define DMA_MISR_MIS14_Pos (14U)
#define DMA_MISR_MIS14_Msk (0x1U << DMA_MISR_MIS14_Pos)
#define DMA_MISR_MIS14 DMA_MISR_MIS14_Msk
// Last of the sixteen bits, matching GPDMA1_CHANNEL_COUNT. Together they make 0xFFFF.
#define DMA_MISR_MIS15_Pos (15U)
#define DMA_MISR_MIS15_Msk (0x1U << DMA_MISR_MIS15_Pos)
#define DMA_MISR_MIS15 DMA_MISR_MIS15_Msk
