/*
 * Describes the registers for supply, low-power modes and the backup domain, and gives bit masks
 * for part of them. Changes are mostly made as a request in one place and confirmed in another:
 * code sets a bit through PWR, then polls a ready or status bit before relying on the result.
 * Several status bits in SVMSR share the position of the matching request bit in CR3, VOSR or
 * SVMCR. Many registers hold unrelated settings side by side, so updates have to preserve the
 * other bits.
 */
#pragma once

// The power controller.

#include <stddef.h>
#include <stdint.h>

#include "platform/chip/register.h"

// Registers follow each other without a gap up to PDCRJ at 0x9C. Inserting a member anywhere moves
// all later ones, which the assertions below turn into a build error.
typedef struct {
    Register32 CR1;  // 0x0
    Register32 CR2;  // 0x4
    Register32 CR3;  // 0x8
    Register32 VOSR;  // 0xC
    Register32 SVMCR;  // 0x10
    Register32 WUCR1;  // 0x14
    Register32 WUCR2;  // 0x18
    Register32 WUCR3;  // 0x1C
    Register32 BDCR1;  // 0x20
    Register32 BDCR2;  // 0x24
    Register32 DBPR;  // 0x28
    Register32 UCPDR;  // 0x2C
    Register32 SECCFGR;  // 0x30
    Register32 PRIVCFGR;  // 0x34
    Register32 SR;  // 0x38
    Register32 SVMSR;  // 0x3C
    Register32 BDSR;  // 0x40
    Register32 WUSR;  // 0x44
    Register32 WUSCR;  // 0x48
    Register32 APCR;  // 0x4C
    // From here the registers come in pairs, one pair of 8 bytes per port letter. With A as 0,
    // pair n starts at 0x50 + 8 * n, so J, n = 9, has PUCRJ at 0x98 and PDCRJ at 0x9C.
    Register32 PUCRA;  // 0x50
    Register32 PDCRA;  // 0x54
    Register32 PUCRB;  // 0x58
    Register32 PDCRB;  // 0x5C
    Register32 PUCRC;  // 0x60
    Register32 PDCRC;  // 0x64
    Register32 PUCRD;  // 0x68
    Register32 PDCRD;  // 0x6C
    Register32 PUCRE;  // 0x70
    Register32 PDCRE;  // 0x74
    Register32 PUCRF;  // 0x78
    Register32 PDCRF;  // 0x7C
    Register32 PUCRG;  // 0x80
    Register32 PDCRG;  // 0x84
    Register32 PUCRH;  // 0x88
    Register32 PDCRH;  // 0x8C
    Register32 PUCRI;  // 0x90
    Register32 PDCRI;  // 0x94
    Register32 PUCRJ;  // 0x98
    Register32 PDCRJ;  // 0x9C
    // Skips 0xA0 to 0xA7 so that CR4 lands at 0xA8.
    uint32_t RESERVED0[2];
    Register32 CR4;  // 0xA8
    Register32 CR5;  // 0xAC
} PWR_TypeDef;
static_assert(offsetof(PWR_TypeDef, CR1) == 0x0);
static_assert(offsetof(PWR_TypeDef, CR2) == 0x4);
static_assert(offsetof(PWR_TypeDef, CR3) == 0x8);
static_assert(offsetof(PWR_TypeDef, VOSR) == 0xC);
static_assert(offsetof(PWR_TypeDef, SVMCR) == 0x10);
static_assert(offsetof(PWR_TypeDef, WUCR1) == 0x14);
static_assert(offsetof(PWR_TypeDef, WUCR2) == 0x18);
static_assert(offsetof(PWR_TypeDef, WUCR3) == 0x1C);
static_assert(offsetof(PWR_TypeDef, BDCR1) == 0x20);
static_assert(offsetof(PWR_TypeDef, BDCR2) == 0x24);
static_assert(offsetof(PWR_TypeDef, DBPR) == 0x28);
static_assert(offsetof(PWR_TypeDef, UCPDR) == 0x2C);
static_assert(offsetof(PWR_TypeDef, SECCFGR) == 0x30);
static_assert(offsetof(PWR_TypeDef, PRIVCFGR) == 0x34);
static_assert(offsetof(PWR_TypeDef, SR) == 0x38);
static_assert(offsetof(PWR_TypeDef, SVMSR) == 0x3C);
static_assert(offsetof(PWR_TypeDef, BDSR) == 0x40);
static_assert(offsetof(PWR_TypeDef, WUSR) == 0x44);
static_assert(offsetof(PWR_TypeDef, WUSCR) == 0x48);
static_assert(offsetof(PWR_TypeDef, APCR) == 0x4C);
static_assert(offsetof(PWR_TypeDef, PUCRA) == 0x50);
static_assert(offsetof(PWR_TypeDef, PDCRA) == 0x54);
static_assert(offsetof(PWR_TypeDef, PUCRB) == 0x58);
static_assert(offsetof(PWR_TypeDef, PDCRB) == 0x5C);
static_assert(offsetof(PWR_TypeDef, PUCRC) == 0x60);
static_assert(offsetof(PWR_TypeDef, PDCRC) == 0x64);
static_assert(offsetof(PWR_TypeDef, PUCRD) == 0x68);
static_assert(offsetof(PWR_TypeDef, PDCRD) == 0x6C);
static_assert(offsetof(PWR_TypeDef, PUCRE) == 0x70);
static_assert(offsetof(PWR_TypeDef, PDCRE) == 0x74);
static_assert(offsetof(PWR_TypeDef, PUCRF) == 0x78);
static_assert(offsetof(PWR_TypeDef, PDCRF) == 0x7C);
static_assert(offsetof(PWR_TypeDef, PUCRG) == 0x80);
static_assert(offsetof(PWR_TypeDef, PDCRG) == 0x84);
static_assert(offsetof(PWR_TypeDef, PUCRH) == 0x88);
static_assert(offsetof(PWR_TypeDef, PDCRH) == 0x8C);
static_assert(offsetof(PWR_TypeDef, PUCRI) == 0x90);
static_assert(offsetof(PWR_TypeDef, PDCRI) == 0x94);
static_assert(offsetof(PWR_TypeDef, PUCRJ) == 0x98);
static_assert(offsetof(PWR_TypeDef, PDCRJ) == 0x9C);
static_assert(offsetof(PWR_TypeDef, CR4) == 0xA8);
static_assert(offsetof(PWR_TypeDef, CR5) == 0xAC);

// The cast creates no object. A proxy passes its own address to the access function, so PWR->VOSR,
// at offset 0xC, is an access to 0x4602080C.
#define PWR ((PWR_TypeDef*)0x46020800UL)

// A three-bit low-power mode selection. Clear the field before setting a new mode, since going
// from 3 to 4 with |= alone would give 7.
#define PWR_CR1_LPMS_Pos (0U)
#define PWR_CR1_LPMS_Msk (0x7U << PWR_CR1_LPMS_Pos)
#define PWR_CR1_LPMS PWR_CR1_LPMS_Msk
// The bit for SRAM n is 4 + n, from 5 for SRAM1 to 8 for SRAM4. Keep the bit of a memory that is
// still in use clear; SRAM1 is the one at SRAM1_BASE.
#define PWR_CR1_SRAM1PD_Pos (5U)
#define PWR_CR1_SRAM1PD_Msk (0x1U << PWR_CR1_SRAM1PD_Pos)
#define PWR_CR1_SRAM1PD PWR_CR1_SRAM1PD_Msk
#define PWR_CR1_SRAM2PD_Pos (6U)
#define PWR_CR1_SRAM2PD_Msk (0x1U << PWR_CR1_SRAM2PD_Pos)
#define PWR_CR1_SRAM2PD PWR_CR1_SRAM2PD_Msk
#define PWR_CR1_SRAM3PD_Pos (7U)
#define PWR_CR1_SRAM3PD_Msk (0x1U << PWR_CR1_SRAM3PD_Pos)
#define PWR_CR1_SRAM3PD PWR_CR1_SRAM3PD_Msk
#define PWR_CR1_SRAM4PD_Pos (8U)
#define PWR_CR1_SRAM4PD_Msk (0x1U << PWR_CR1_SRAM4PD_Pos)
#define PWR_CR1_SRAM4PD PWR_CR1_SRAM4PD_Msk
#define PWR_CR1_ULPMEN_Pos (11U)
#define PWR_CR1_ULPMEN_Msk (0x1U << PWR_CR1_ULPMEN_Pos)
#define PWR_CR1_ULPMEN PWR_CR1_ULPMEN_Msk
#define PWR_CR1_RRSB1_Pos (13U)
#define PWR_CR1_RRSB1_Msk (0x1U << PWR_CR1_RRSB1_Pos)
#define PWR_CR1_RRSB1 PWR_CR1_RRSB1_Msk
#define PWR_CR1_RRSB2_Pos (14U)
#define PWR_CR1_RRSB2_Msk (0x1U << PWR_CR1_RRSB2_Pos)
#define PWR_CR1_RRSB2 PWR_CR1_RRSB2_Msk

// Requests the regulator type, while REGS in SVMSR, also bit 1, reports the one in use. The switch
// takes time, so poll REGS after writing here.
#define PWR_CR3_REGSEL_Pos (1U)
#define PWR_CR3_REGSEL_Msk (0x1U << PWR_CR3_REGSEL_Pos)
#define PWR_CR3_REGSEL PWR_CR3_REGSEL_Msk
#define PWR_CR3_FSTEN_Pos (2U)
#define PWR_CR3_FSTEN_Msk (0x1U << PWR_CR3_FSTEN_Pos)
#define PWR_CR3_FSTEN PWR_CR3_FSTEN_Msk

#define PWR_VOSR_BOOSTRDY_Pos (14U)
#define PWR_VOSR_BOOSTRDY_Msk (0x1U << PWR_VOSR_BOOSTRDY_Pos)
#define PWR_VOSR_BOOSTRDY PWR_VOSR_BOOSTRDY_Msk
// Reads as set once the requested voltage range has been reached. When going to a higher range,
// wait for it before raising the clock, because the faster clock needs the higher voltage.
#define PWR_VOSR_VOSRDY_Pos (15U)
#define PWR_VOSR_VOSRDY_Msk (0x1U << PWR_VOSR_VOSRDY_Pos)
#define PWR_VOSR_VOSRDY PWR_VOSR_VOSRDY_Msk
// Both bits together form one value, placed as 0x30000 when full. The ready flags just below, at
// 14 and 15, are status and not part of the request.
#define PWR_VOSR_VOS_Pos (16U)
#define PWR_VOSR_VOS_Msk (0x3U << PWR_VOSR_VOS_Pos)
#define PWR_VOSR_VOS PWR_VOSR_VOS_Msk
#define PWR_VOSR_BOOSTEN_Pos (18U)
#define PWR_VOSR_BOOSTEN_Msk (0x1U << PWR_VOSR_BOOSTEN_Pos)
#define PWR_VOSR_BOOSTEN PWR_VOSR_BOOSTEN_Msk
#define PWR_VOSR_USBPWREN_Pos (19U)
#define PWR_VOSR_USBPWREN_Msk (0x1U << PWR_VOSR_USBPWREN_Pos)
#define PWR_VOSR_USBPWREN PWR_VOSR_USBPWREN_Msk
#define PWR_VOSR_USBBOOSTEN_Pos (20U)
#define PWR_VOSR_USBBOOSTEN_Msk (0x1U << PWR_VOSR_USBBOOSTEN_Pos)
#define PWR_VOSR_USBBOOSTEN PWR_VOSR_USBBOOSTEN_Msk

#define PWR_SVMCR_PVDE_Pos (4U)
#define PWR_SVMCR_PVDE_Msk (0x1U << PWR_SVMCR_PVDE_Pos)
#define PWR_SVMCR_PVDE PWR_SVMCR_PVDE_Msk
// Three bits give threshold levels 0 to 7. Level 2 with the detector enabled is 0x40 | 0x10 =
// 0x50.
#define PWR_SVMCR_PVDLS_Pos (5U)
#define PWR_SVMCR_PVDLS_Msk (0x7U << PWR_SVMCR_PVDLS_Pos)
#define PWR_SVMCR_PVDLS PWR_SVMCR_PVDLS_Msk
// Monitor enables at 24 and 25 have their ready flags at the same positions in SVMSR. The order
// for a separate supply is to enable its monitor, wait for the ready flag, and then set the
// matching valid bit, USV for USB or IO2SV for the second I/O supply.
#define PWR_SVMCR_UVMEN_Pos (24U)
#define PWR_SVMCR_UVMEN_Msk (0x1U << PWR_SVMCR_UVMEN_Pos)
#define PWR_SVMCR_UVMEN PWR_SVMCR_UVMEN_Msk
#define PWR_SVMCR_IO2VMEN_Pos (25U)
#define PWR_SVMCR_IO2VMEN_Msk (0x1U << PWR_SVMCR_IO2VMEN_Pos)
#define PWR_SVMCR_IO2VMEN PWR_SVMCR_IO2VMEN_Msk
#define PWR_SVMCR_AVM1EN_Pos (26U)
#define PWR_SVMCR_AVM1EN_Msk (0x1U << PWR_SVMCR_AVM1EN_Pos)
#define PWR_SVMCR_AVM1EN PWR_SVMCR_AVM1EN_Msk
#define PWR_SVMCR_AVM2EN_Pos (27U)
#define PWR_SVMCR_AVM2EN_Msk (0x1U << PWR_SVMCR_AVM2EN_Pos)
#define PWR_SVMCR_AVM2EN PWR_SVMCR_AVM2EN_Msk
#define PWR_SVMCR_USV_Pos (28U)
#define PWR_SVMCR_USV_Msk (0x1U << PWR_SVMCR_USV_Pos)
#define PWR_SVMCR_USV PWR_SVMCR_USV_Msk
#define PWR_SVMCR_IO2SV_Pos (29U)
#define PWR_SVMCR_IO2SV_Msk (0x1U << PWR_SVMCR_IO2SV_Pos)
#define PWR_SVMCR_IO2SV PWR_SVMCR_IO2SV_Msk
#define PWR_SVMCR_ASV_Pos (30U)
#define PWR_SVMCR_ASV_Msk (0x1U << PWR_SVMCR_ASV_Pos)
#define PWR_SVMCR_ASV PWR_SVMCR_ASV_Msk

// Turns on the backup regulator, which lets the memory at BKPSRAM_BASE keep its content in Standby
// and on battery supply.
#define PWR_BDCR1_BREN_Pos (0U)
#define PWR_BDCR1_BREN_Msk (0x1U << PWR_BDCR1_BREN_Pos)
#define PWR_BDCR1_BREN PWR_BDCR1_BREN_Msk
#define PWR_BDCR1_MONEN_Pos (4U)
#define PWR_BDCR1_MONEN_Msk (0x1U << PWR_BDCR1_MONEN_Pos)
#define PWR_BDCR1_MONEN PWR_BDCR1_MONEN_Msk

// The backup domain is write-protected after reset. Set this bit before changing anything there,
// or the writes have no effect.
#define PWR_DBPR_DBP_Pos (0U)
#define PWR_DBPR_DBP_Msk (0x1U << PWR_DBPR_DBP_Pos)
#define PWR_DBPR_DBP PWR_DBPR_DBP_Msk

#define PWR_UCPDR_UCPD_DBDIS_Pos (0U)
#define PWR_UCPDR_UCPD_DBDIS_Msk (0x1U << PWR_UCPDR_UCPD_DBDIS_Pos)
#define PWR_UCPDR_UCPD_DBDIS PWR_UCPDR_UCPD_DBDIS_Msk
#define PWR_UCPDR_UCPD_STBY_Pos (1U)
#define PWR_UCPDR_UCPD_STBY_Msk (0x1U << PWR_UCPDR_UCPD_STBY_Pos)
#define PWR_UCPDR_UCPD_STBY PWR_UCPDR_UCPD_STBY_Msk

// Writing 1 here clears STOPF and SBF, which share this register. Read those two first if the
// wake-up cause matters.
#define PWR_SR_CSSF_Pos (0U)
#define PWR_SR_CSSF_Msk (0x1U << PWR_SR_CSSF_Pos)
#define PWR_SR_CSSF PWR_SR_CSSF_Msk
#define PWR_SR_STOPF_Pos (1U)
#define PWR_SR_STOPF_Msk (0x1U << PWR_SR_STOPF_Pos)
#define PWR_SR_STOPF PWR_SR_STOPF_Msk
#define PWR_SR_SBF_Pos (2U)
#define PWR_SR_SBF_Msk (0x1U << PWR_SR_SBF_Pos)
#define PWR_SR_SBF PWR_SR_SBF_Msk

#define PWR_SVMSR_REGS_Pos (1U)
#define PWR_SVMSR_REGS_Msk (0x1U << PWR_SVMSR_REGS_Pos)
#define PWR_SVMSR_REGS PWR_SVMSR_REGS_Msk
#define PWR_SVMSR_PVDO_Pos (4U)
#define PWR_SVMSR_PVDO_Msk (0x1U << PWR_SVMSR_PVDO_Pos)
#define PWR_SVMSR_PVDO PWR_SVMSR_PVDO_Msk
#define PWR_SVMSR_ACTVOSRDY_Pos (15U)
#define PWR_SVMSR_ACTVOSRDY_Msk (0x1U << PWR_SVMSR_ACTVOSRDY_Pos)
#define PWR_SVMSR_ACTVOSRDY PWR_SVMSR_ACTVOSRDY_Msk
// The voltage range actually in use, at the same position as VOS in VOSR. The two masked values
// can therefore be compared without shifting.
#define PWR_SVMSR_ACTVOS_Pos (16U)
#define PWR_SVMSR_ACTVOS_Msk (0x3U << PWR_SVMSR_ACTVOS_Pos)
#define PWR_SVMSR_ACTVOS PWR_SVMSR_ACTVOS_Msk
#define PWR_SVMSR_VDDUSBRDY_Pos (24U)
#define PWR_SVMSR_VDDUSBRDY_Msk (0x1U << PWR_SVMSR_VDDUSBRDY_Pos)
#define PWR_SVMSR_VDDUSBRDY PWR_SVMSR_VDDUSBRDY_Msk
#define PWR_SVMSR_VDDIO2RDY_Pos (25U)
#define PWR_SVMSR_VDDIO2RDY_Msk (0x1U << PWR_SVMSR_VDDIO2RDY_Pos)
#define PWR_SVMSR_VDDIO2RDY PWR_SVMSR_VDDIO2RDY_Msk

#define PWR_APCR_APC_Pos (0U)
#define PWR_APCR_APC_Msk (0x1U << PWR_APCR_APC_Pos)
#define PWR_APCR_APC PWR_APCR_APC_Msk
// An unshifted field value, unlike the masks above. It has to be moved by PWR_VOSR_VOS_Pos before
// it is written: 3 << 16 is 0x30000. Written as it is, it would set bits 0 and 1 of VOSR instead.
#define PWR_VOS_RANGE1 3UL
