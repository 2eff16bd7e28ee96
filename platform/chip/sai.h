/*
 * Describes the STM32 serial audio interfaces as two overlapping register views. SAI_TypeDef
 * covers what both blocks of an interface share, namely synchronisation and the PDM microphone
 * input, and SAI_Block_TypeDef covers one audio block. The block addresses fall inside the gap
 * left in the first struct, so SAI1 and SAI1_Block_A are separate pointers into the same
 * peripheral. The SAI_x_ masks fit the registers of either block, and the SAI_GCR_ and SAI_PDMCR_
 * masks fit the shared ones. A block is configured while it is disabled, and SAI_x_CR1_SAIEN is
 * set last.
 */
#pragma once

// The serial audio interfaces: global registers and the two audio blocks of each.

#include <stddef.h>
#include <stdint.h>

#include "platform/chip/register.h"

// Holds only the shared registers; the blocks themselves are reached through SAI_Block_TypeDef
// pointers.
typedef struct {
    Register32 GCR;  // 0x0
    // This gap is where the two blocks live: 16 words are two blocks of eight registers. Block A
    // spans 0x04 to 0x23 and block B 0x24 to 0x43, so PDMCR follows at 0x44. Access those words
    // through the block pointers.
    uint32_t RESERVED0[16];
    Register32 PDMCR;  // 0x44
    Register32 PDMDLY;  // 0x48
} SAI_TypeDef;
// Checks the layout at build time. PDMCR lands at 4 + 16 * 4 = 68 = 0x44 only if the gap has
// exactly 16 words and Register32 is four bytes wide.
static_assert(offsetof(SAI_TypeDef, GCR) == 0x0);
static_assert(offsetof(SAI_TypeDef, PDMCR) == 0x44);
static_assert(offsetof(SAI_TypeDef, PDMDLY) == 0x48);

// One type serves blocks A and B, so a driver can take a pointer to this struct and work with
// either. It has no padding: eight registers fill 0x20 bytes, which is also the distance between
// the two blocks.
typedef struct {
    Register32 CR1;  // 0x0
    Register32 CR2;  // 0x4
    Register32 FRCR;  // 0x8
    Register32 SLOTR;  // 0xC
    Register32 IMR;  // 0x10
    Register32 SR;  // 0x14
    Register32 CLRFR;  // 0x18
    Register32 DR;  // 0x1C
} SAI_Block_TypeDef;
static_assert(offsetof(SAI_Block_TypeDef, CR1) == 0x0);
static_assert(offsetof(SAI_Block_TypeDef, CR2) == 0x4);
static_assert(offsetof(SAI_Block_TypeDef, FRCR) == 0x8);
static_assert(offsetof(SAI_Block_TypeDef, SLOTR) == 0xC);
static_assert(offsetof(SAI_Block_TypeDef, IMR) == 0x10);
static_assert(offsetof(SAI_Block_TypeDef, SR) == 0x14);
static_assert(offsetof(SAI_Block_TypeDef, CLRFR) == 0x18);
static_assert(offsetof(SAI_Block_TypeDef, DR) == 0x1C);

// The block pointers must move together with these bases: block A is the base plus 0x4 and block B
// the base plus 0x24, as in 0x40015400 + 0x24 = 0x40015424.
#define SAI1 ((SAI_TypeDef*)0x40015400UL)
#define SAI2 ((SAI_TypeDef*)0x40015800UL)
#define SAI1_Block_A ((SAI_Block_TypeDef*)0x40015404UL)
#define SAI1_Block_B ((SAI_Block_TypeDef*)0x40015424UL)
#define SAI2_Block_A ((SAI_Block_TypeDef*)0x40015804UL)
#define SAI2_Block_B ((SAI_Block_TypeDef*)0x40015824UL)

// SYNCIN picks which other interface to follow, and counts only for a block whose SAI_x_CR1_SYNCEN
// selects external synchronisation. SYNCOUT picks which block's signals are passed on. Both blocks
// share this register, so set it before enabling either.
#define SAI_GCR_SYNCIN_Pos (0U)
#define SAI_GCR_SYNCIN_Msk (0x3U << SAI_GCR_SYNCIN_Pos)
#define SAI_GCR_SYNCIN SAI_GCR_SYNCIN_Msk
#define SAI_GCR_SYNCOUT_Pos (4U)
#define SAI_GCR_SYNCOUT_Msk (0x3U << SAI_GCR_SYNCOUT_Pos)
#define SAI_GCR_SYNCOUT SAI_GCR_SYNCOUT_Msk

#define SAI_PDMCR_PDMEN_Pos (0U)
#define SAI_PDMCR_PDMEN_Msk (0x1U << SAI_PDMCR_PDMEN_Pos)
#define SAI_PDMCR_PDMEN SAI_PDMCR_PDMEN_Msk
// A two-bit code for the number of microphones, which come in pairs; it is not the count itself.
#define SAI_PDMCR_MICNBR_Pos (4U)
#define SAI_PDMCR_MICNBR_Msk (0x3U << SAI_PDMCR_MICNBR_Pos)
#define SAI_PDMCR_MICNBR SAI_PDMCR_MICNBR_Msk
#define SAI_PDMCR_CKEN1_Pos (8U)
#define SAI_PDMCR_CKEN1_Msk (0x1U << SAI_PDMCR_CKEN1_Pos)
#define SAI_PDMCR_CKEN1 SAI_PDMCR_CKEN1_Msk
#define SAI_PDMCR_CKEN2_Pos (9U)
#define SAI_PDMCR_CKEN2_Msk (0x1U << SAI_PDMCR_CKEN2_Pos)
#define SAI_PDMCR_CKEN2 SAI_PDMCR_CKEN2_Msk
#define SAI_x_CR1_MODE_Pos (0U)
#define SAI_x_CR1_MODE_Msk (0x3U << SAI_x_CR1_MODE_Pos)
#define SAI_x_CR1_MODE SAI_x_CR1_MODE_Msk
#define SAI_x_CR1_PRTCFG_Pos (2U)
#define SAI_x_CR1_PRTCFG_Msk (0x3U << SAI_x_CR1_PRTCFG_Pos)
#define SAI_x_CR1_PRTCFG SAI_x_CR1_PRTCFG_Msk
// A code for the sample width, not a number of bits: three bits reach only 7, so a width such as
// 16 cannot be stored as it is.
#define SAI_x_CR1_DS_Pos (5U)
#define SAI_x_CR1_DS_Msk (0x7U << SAI_x_CR1_DS_Pos)
#define SAI_x_CR1_DS SAI_x_CR1_DS_Msk
#define SAI_x_CR1_LSBFIRST_Pos (8U)
#define SAI_x_CR1_LSBFIRST_Msk (0x1U << SAI_x_CR1_LSBFIRST_Pos)
#define SAI_x_CR1_LSBFIRST SAI_x_CR1_LSBFIRST_Msk
#define SAI_x_CR1_CKSTR_Pos (9U)
#define SAI_x_CR1_CKSTR_Msk (0x1U << SAI_x_CR1_CKSTR_Pos)
#define SAI_x_CR1_CKSTR SAI_x_CR1_CKSTR_Msk
// Chooses whether the block runs on its own, follows the other block of the same interface, or
// follows another interface through SAI_GCR. A following block should be enabled before the one
// that supplies the clock, so that it does not miss the first frame.
#define SAI_x_CR1_SYNCEN_Pos (10U)
#define SAI_x_CR1_SYNCEN_Msk (0x3U << SAI_x_CR1_SYNCEN_Pos)
#define SAI_x_CR1_SYNCEN SAI_x_CR1_SYNCEN_Msk
#define SAI_x_CR1_MONO_Pos (12U)
#define SAI_x_CR1_MONO_Msk (0x1U << SAI_x_CR1_MONO_Pos)
#define SAI_x_CR1_MONO SAI_x_CR1_MONO_Msk
#define SAI_x_CR1_OUTDRIV_Pos (13U)
#define SAI_x_CR1_OUTDRIV_Msk (0x1U << SAI_x_CR1_OUTDRIV_Pos)
#define SAI_x_CR1_OUTDRIV SAI_x_CR1_OUTDRIV_Msk
// Clearing this bit does not stop the block at once: the current frame is finished first. Wait
// until the bit reads back as zero before changing the configuration.
#define SAI_x_CR1_SAIEN_Pos (16U)
#define SAI_x_CR1_SAIEN_Msk (0x1U << SAI_x_CR1_SAIEN_Pos)
#define SAI_x_CR1_SAIEN SAI_x_CR1_SAIEN_Msk
#define SAI_x_CR1_DMAEN_Pos (17U)
#define SAI_x_CR1_DMAEN_Msk (0x1U << SAI_x_CR1_DMAEN_Pos)
#define SAI_x_CR1_DMAEN SAI_x_CR1_DMAEN_Msk
#define SAI_x_CR1_NODIV_Pos (19U)
#define SAI_x_CR1_NODIV_Msk (0x1U << SAI_x_CR1_NODIV_Pos)
#define SAI_x_CR1_NODIV SAI_x_CR1_NODIV_Msk
// Six bits at 20 to 25, so the divider field ends at 63 and its mask is 0x03F00000. A larger value
// shifted in without masking would spill into OSR and MCKEN just above.
#define SAI_x_CR1_MCKDIV_Pos (20U)
#define SAI_x_CR1_MCKDIV_Msk (0x3FU << SAI_x_CR1_MCKDIV_Pos)
#define SAI_x_CR1_MCKDIV SAI_x_CR1_MCKDIV_Msk
#define SAI_x_CR1_OSR_Pos (26U)
#define SAI_x_CR1_OSR_Msk (0x1U << SAI_x_CR1_OSR_Pos)
#define SAI_x_CR1_OSR SAI_x_CR1_OSR_Msk
#define SAI_x_CR1_MCKEN_Pos (27U)
#define SAI_x_CR1_MCKEN_Msk (0x1U << SAI_x_CR1_MCKEN_Pos)
#define SAI_x_CR1_MCKEN SAI_x_CR1_MCKEN_Msk

#define SAI_x_CR2_FTH_Pos (0U)
#define SAI_x_CR2_FTH_Msk (0x7U << SAI_x_CR2_FTH_Pos)
#define SAI_x_CR2_FTH SAI_x_CR2_FTH_Msk
// Writing one empties the FIFO and drops samples still waiting in it. The bit reads back as zero,
// so it cannot be polled.
#define SAI_x_CR2_FFLUSH_Pos (3U)
#define SAI_x_CR2_FFLUSH_Msk (0x1U << SAI_x_CR2_FFLUSH_Pos)
#define SAI_x_CR2_FFLUSH SAI_x_CR2_FFLUSH_Msk
#define SAI_x_CR2_TRIS_Pos (4U)
#define SAI_x_CR2_TRIS_Msk (0x1U << SAI_x_CR2_TRIS_Pos)
#define SAI_x_CR2_TRIS SAI_x_CR2_TRIS_Msk
#define SAI_x_CR2_MUTE_Pos (5U)
#define SAI_x_CR2_MUTE_Msk (0x1U << SAI_x_CR2_MUTE_Pos)
#define SAI_x_CR2_MUTE SAI_x_CR2_MUTE_Msk
#define SAI_x_CR2_MUTEVAL_Pos (6U)
#define SAI_x_CR2_MUTEVAL_Msk (0x1U << SAI_x_CR2_MUTEVAL_Pos)
#define SAI_x_CR2_MUTEVAL SAI_x_CR2_MUTEVAL_Msk
// Six bits at 7 to 12, mask 0x1F80. The field crosses a byte boundary, so shift by _Pos rather
// than picking out bytes.
#define SAI_x_CR2_MUTECNT_Pos (7U)
#define SAI_x_CR2_MUTECNT_Msk (0x3FU << SAI_x_CR2_MUTECNT_Pos)
#define SAI_x_CR2_MUTECNT SAI_x_CR2_MUTECNT_Msk
#define SAI_x_CR2_CPL_Pos (13U)
#define SAI_x_CR2_CPL_Msk (0x1U << SAI_x_CR2_CPL_Pos)
#define SAI_x_CR2_CPL SAI_x_CR2_CPL_Msk
#define SAI_x_CR2_COMP_Pos (14U)
#define SAI_x_CR2_COMP_Msk (0x3U << SAI_x_CR2_COMP_Pos)
#define SAI_x_CR2_COMP SAI_x_CR2_COMP_Msk

// FRL and FSALL hold a length minus one, in bit clocks. A 64-clock frame with the sync signal
// active for 32 clocks is 63 and 31, packed as 0x1F3F. The field widths cap the frame at 256
// clocks and the active part at 128.
#define SAI_x_FRCR_FRL_Pos (0U)
#define SAI_x_FRCR_FRL_Msk (0xFFU << SAI_x_FRCR_FRL_Pos)
#define SAI_x_FRCR_FRL SAI_x_FRCR_FRL_Msk
#define SAI_x_FRCR_FSALL_Pos (8U)
#define SAI_x_FRCR_FSALL_Msk (0x7FU << SAI_x_FRCR_FSALL_Pos)
#define SAI_x_FRCR_FSALL SAI_x_FRCR_FSALL_Msk
#define SAI_x_FRCR_FSDEF_Pos (16U)
#define SAI_x_FRCR_FSDEF_Msk (0x1U << SAI_x_FRCR_FSDEF_Pos)
#define SAI_x_FRCR_FSDEF SAI_x_FRCR_FSDEF_Msk
#define SAI_x_FRCR_FSPOL_Pos (17U)
#define SAI_x_FRCR_FSPOL_Msk (0x1U << SAI_x_FRCR_FSPOL_Pos)
#define SAI_x_FRCR_FSPOL SAI_x_FRCR_FSPOL_Msk
#define SAI_x_FRCR_FSOFF_Pos (18U)
#define SAI_x_FRCR_FSOFF_Msk (0x1U << SAI_x_FRCR_FSOFF_Pos)
#define SAI_x_FRCR_FSOFF SAI_x_FRCR_FSOFF_Msk

#define SAI_x_SLOTR_FBOFF_Pos (0U)
#define SAI_x_SLOTR_FBOFF_Msk (0x1FU << SAI_x_SLOTR_FBOFF_Pos)
#define SAI_x_SLOTR_FBOFF SAI_x_SLOTR_FBOFF_Msk
#define SAI_x_SLOTR_SLOTSZ_Pos (6U)
#define SAI_x_SLOTR_SLOTSZ_Msk (0x3U << SAI_x_SLOTR_SLOTSZ_Pos)
#define SAI_x_SLOTR_SLOTSZ SAI_x_SLOTR_SLOTSZ_Msk
// Holds the number of slots minus one, so 0 means one slot and 15 means sixteen, matching the
// sixteen SLOTEN bits.
#define SAI_x_SLOTR_NBSLOT_Pos (8U)
#define SAI_x_SLOTR_NBSLOT_Msk (0xFU << SAI_x_SLOTR_NBSLOT_Pos)
#define SAI_x_SLOTR_NBSLOT SAI_x_SLOTR_NBSLOT_Msk
// One enable bit per slot, with slot 0 at bit 16. For stereo with both slots in use, SLOTEN is 0x3
// and NBSLOT is 1, which together give 0x00030100.
#define SAI_x_SLOTR_SLOTEN_Pos (16U)
#define SAI_x_SLOTR_SLOTEN_Msk (0xFFFFU << SAI_x_SLOTR_SLOTEN_Pos)
#define SAI_x_SLOTR_SLOTEN SAI_x_SLOTR_SLOTEN_Msk

// Bits 0 to 6 line up with the flags in SR, so SR & IMR leaves just the events that are both
// raised and enabled. FLVL drops out of that result, because no enable bit lies at 16 to 18.
#define SAI_x_IMR_OVRUDRIE_Pos (0U)
#define SAI_x_IMR_OVRUDRIE_Msk (0x1U << SAI_x_IMR_OVRUDRIE_Pos)
#define SAI_x_IMR_OVRUDRIE SAI_x_IMR_OVRUDRIE_Msk
#define SAI_x_IMR_MUTEDETIE_Pos (1U)
#define SAI_x_IMR_MUTEDETIE_Msk (0x1U << SAI_x_IMR_MUTEDETIE_Pos)
#define SAI_x_IMR_MUTEDETIE SAI_x_IMR_MUTEDETIE_Msk
#define SAI_x_IMR_WCKCFGIE_Pos (2U)
#define SAI_x_IMR_WCKCFGIE_Msk (0x1U << SAI_x_IMR_WCKCFGIE_Pos)
#define SAI_x_IMR_WCKCFGIE SAI_x_IMR_WCKCFGIE_Msk
#define SAI_x_IMR_FREQIE_Pos (3U)
#define SAI_x_IMR_FREQIE_Msk (0x1U << SAI_x_IMR_FREQIE_Pos)
#define SAI_x_IMR_FREQIE SAI_x_IMR_FREQIE_Msk
#define SAI_x_IMR_CNRDYIE_Pos (4U)
#define SAI_x_IMR_CNRDYIE_Msk (0x1U << SAI_x_IMR_CNRDYIE_Pos)
#define SAI_x_IMR_CNRDYIE SAI_x_IMR_CNRDYIE_Msk
#define SAI_x_IMR_AFSDETIE_Pos (5U)
#define SAI_x_IMR_AFSDETIE_Msk (0x1U << SAI_x_IMR_AFSDETIE_Pos)
#define SAI_x_IMR_AFSDETIE SAI_x_IMR_AFSDETIE_Msk
#define SAI_x_IMR_LFSDETIE_Pos (6U)
#define SAI_x_IMR_LFSDETIE_Msk (0x1U << SAI_x_IMR_LFSDETIE_Pos)
#define SAI_x_IMR_LFSDETIE SAI_x_IMR_LFSDETIE_Msk

#define SAI_x_SR_OVRUDR_Pos (0U)
#define SAI_x_SR_OVRUDR_Msk (0x1U << SAI_x_SR_OVRUDR_Pos)
#define SAI_x_SR_OVRUDR SAI_x_SR_OVRUDR_Msk
#define SAI_x_SR_MUTEDET_Pos (1U)
#define SAI_x_SR_MUTEDET_Msk (0x1U << SAI_x_SR_MUTEDET_Pos)
#define SAI_x_SR_MUTEDET SAI_x_SR_MUTEDET_Msk
#define SAI_x_SR_WCKCFG_Pos (2U)
#define SAI_x_SR_WCKCFG_Msk (0x1U << SAI_x_SR_WCKCFG_Pos)
#define SAI_x_SR_WCKCFG SAI_x_SR_WCKCFG_Msk
#define SAI_x_SR_FREQ_Pos (3U)
#define SAI_x_SR_FREQ_Msk (0x1U << SAI_x_SR_FREQ_Pos)
#define SAI_x_SR_FREQ SAI_x_SR_FREQ_Msk
#define SAI_x_SR_CNRDY_Pos (4U)
#define SAI_x_SR_CNRDY_Msk (0x1U << SAI_x_SR_CNRDY_Pos)
#define SAI_x_SR_CNRDY SAI_x_SR_CNRDY_Msk
#define SAI_x_SR_AFSDET_Pos (5U)
#define SAI_x_SR_AFSDET_Msk (0x1U << SAI_x_SR_AFSDET_Pos)
#define SAI_x_SR_AFSDET SAI_x_SR_AFSDET_Msk
#define SAI_x_SR_LFSDET_Pos (6U)
#define SAI_x_SR_LFSDET_Msk (0x1U << SAI_x_SR_LFSDET_Pos)
#define SAI_x_SR_LFSDET SAI_x_SR_LFSDET_Msk
// A coarse fill level of the FIFO in three bits, from empty to full; it is not a sample count.
#define SAI_x_SR_FLVL_Pos (16U)
#define SAI_x_SR_FLVL_Msk (0x7U << SAI_x_SR_FLVL_Pos)
#define SAI_x_SR_FLVL SAI_x_SR_FLVL_Msk

// Writing a one clears the SR flag at the same position, and zeros leave flags alone, so a plain
// write is enough. The six masks add up to 0x77. Bit 3 is not among them: FREQ follows the FIFO
// and goes away when data is read or written.
#define SAI_x_CLRFR_COVRUDR_Pos (0U)
#define SAI_x_CLRFR_COVRUDR_Msk (0x1U << SAI_x_CLRFR_COVRUDR_Pos)
#define SAI_x_CLRFR_COVRUDR SAI_x_CLRFR_COVRUDR_Msk
#define SAI_x_CLRFR_CMUTEDET_Pos (1U)
#define SAI_x_CLRFR_CMUTEDET_Msk (0x1U << SAI_x_CLRFR_CMUTEDET_Pos)
#define SAI_x_CLRFR_CMUTEDET SAI_x_CLRFR_CMUTEDET_Msk
#define SAI_x_CLRFR_CWCKCFG_Pos (2U)
#define SAI_x_CLRFR_CWCKCFG_Msk (0x1U << SAI_x_CLRFR_CWCKCFG_Pos)
#define SAI_x_CLRFR_CWCKCFG SAI_x_CLRFR_CWCKCFG_Msk
#define SAI_x_CLRFR_CCNRDY_Pos (4U)
#define SAI_x_CLRFR_CCNRDY_Msk (0x1U << SAI_x_CLRFR_CCNRDY_Pos)
#define SAI_x_CLRFR_CCNRDY SAI_x_CLRFR_CCNRDY_Msk
#define SAI_x_CLRFR_CAFSDET_Pos (5U)
#define SAI_x_CLRFR_CAFSDET_Msk (0x1U << SAI_x_CLRFR_CAFSDET_Pos)
#define SAI_x_CLRFR_CAFSDET SAI_x_CLRFR_CAFSDET_Msk
#define SAI_x_CLRFR_CLFSDET_Pos (6U)
#define SAI_x_CLRFR_CLFSDET_Msk (0x1U << SAI_x_CLRFR_CLFSDET_Pos)
#define SAI_x_CLRFR_CLFSDET SAI_x_CLRFR_CLFSDET_Msk
