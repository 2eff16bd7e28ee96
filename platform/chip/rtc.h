/*
 * Maps the STM32 real-time clock registers onto a struct at a fixed address and names the bit
 * fields inside them. RTC yields a pointer, so callers go through RTC->CR and combine the word
 * with the masks. Fields come as three macros: _Pos is the lowest bit, _Msk is the mask already
 * shifted to that bit, and the bare name is that same mask, not a value. A field is read as (reg &
 * Msk) >> Pos, and changed by clearing Msk and ORing in value << Pos. Setting the calendar needs
 * an order: unlock through WPR, enter initialisation through ICSR, write, leave initialisation,
 * lock again.
 */
#pragma once

// The real-time clock.

#include <stddef.h>
#include <stdint.h>

#include "platform/chip/register.h"

// Member order and padding mirror the hardware address map, so no member can be added, removed or
// moved on its own. Named registers are one 4-byte word each, and the RESERVED arrays only fill
// address gaps and are not meant to be accessed.
typedef struct {
    Register32 TR;  // 0x0
    Register32 DR;  // 0x4
    Register32 SSR;  // 0x8
    Register32 ICSR;  // 0xC
    Register32 PRER;  // 0x10
    Register32 WUTR;  // 0x14
    Register32 CR;  // 0x18
    Register32 PRIVCFGR;  // 0x1C
    Register32 SECCFGR;  // 0x20
    Register32 WPR;  // 0x24
    Register32 CALR;  // 0x28
    Register32 SHIFTR;  // 0x2C
    Register32 TSTR;  // 0x30
    Register32 TSDR;  // 0x34
    Register32 TSSSR;  // 0x38
    // TSSSR ends at 0x3C, so one padding word brings ALRMAR to 0x40.
    uint32_t RESERVED0[1];
    Register32 ALRMAR;  // 0x40
    Register32 ALRMASSR;  // 0x44
    Register32 ALRMBR;  // 0x48
    Register32 ALRMBSSR;  // 0x4C
    // SR holds the raw event flags, while MISR and SMISR show the flags whose interrupt is
    // enabled, for the non-secure and secure side. Flags are cleared by writing ones to SCR, not
    // by writing to SR.
    Register32 SR;  // 0x50
    Register32 MISR;  // 0x54
    Register32 SMISR;  // 0x58
    Register32 SCR;  // 0x5C
    // SCR ends at 0x60; four words are 0x10 bytes, which brings ALRABINR to 0x70.
    uint32_t RESERVED1[4];
    Register32 ALRABINR;  // 0x70
    Register32 ALRBBINR;  // 0x74
} RTC_TypeDef;
// These checks stop the build if the struct drifts from the address map. Without RESERVED0, for
// example, ALRMAR would land at 0x3C and its check would fail; a Register32 that was not four
// bytes wide would be caught from DR onwards.
static_assert(offsetof(RTC_TypeDef, TR) == 0x0);
static_assert(offsetof(RTC_TypeDef, DR) == 0x4);
static_assert(offsetof(RTC_TypeDef, SSR) == 0x8);
static_assert(offsetof(RTC_TypeDef, ICSR) == 0xC);
static_assert(offsetof(RTC_TypeDef, PRER) == 0x10);
static_assert(offsetof(RTC_TypeDef, WUTR) == 0x14);
static_assert(offsetof(RTC_TypeDef, CR) == 0x18);
static_assert(offsetof(RTC_TypeDef, PRIVCFGR) == 0x1C);
static_assert(offsetof(RTC_TypeDef, SECCFGR) == 0x20);
static_assert(offsetof(RTC_TypeDef, WPR) == 0x24);
static_assert(offsetof(RTC_TypeDef, CALR) == 0x28);
static_assert(offsetof(RTC_TypeDef, SHIFTR) == 0x2C);
static_assert(offsetof(RTC_TypeDef, TSTR) == 0x30);
static_assert(offsetof(RTC_TypeDef, TSDR) == 0x34);
static_assert(offsetof(RTC_TypeDef, TSSSR) == 0x38);
static_assert(offsetof(RTC_TypeDef, ALRMAR) == 0x40);
static_assert(offsetof(RTC_TypeDef, ALRMASSR) == 0x44);
static_assert(offsetof(RTC_TypeDef, ALRMBR) == 0x48);
static_assert(offsetof(RTC_TypeDef, ALRMBSSR) == 0x4C);
static_assert(offsetof(RTC_TypeDef, SR) == 0x50);
static_assert(offsetof(RTC_TypeDef, MISR) == 0x54);
static_assert(offsetof(RTC_TypeDef, SMISR) == 0x58);
static_assert(offsetof(RTC_TypeDef, SCR) == 0x5C);
static_assert(offsetof(RTC_TypeDef, ALRABINR) == 0x70);
static_assert(offsetof(RTC_TypeDef, ALRBBINR) == 0x74);

// A number cast to a pointer, so no storage is reserved and register addresses are this base plus
// the member offset: WPR is at 0x46007800 + 0x24 = 0x46007824.
#define RTC ((RTC_TypeDef*)0x46007800UL)

// The time is held as decimal digits, not as binary numbers, with units and tens in separate
// fields. 23:59:58 is therefore 0x235958, which reads like the time in hex. Tens of seconds and
// minutes need only three bits, since they stop at 5, so bits 7 and 15 belong to no field.
#define RTC_TR_SU_Pos (0U)
#define RTC_TR_SU_Msk (0xFU << RTC_TR_SU_Pos)
#define RTC_TR_SU RTC_TR_SU_Msk
#define RTC_TR_ST_Pos (4U)
#define RTC_TR_ST_Msk (0x7U << RTC_TR_ST_Pos)
#define RTC_TR_ST RTC_TR_ST_Msk
#define RTC_TR_MNU_Pos (8U)
#define RTC_TR_MNU_Msk (0xFU << RTC_TR_MNU_Pos)
#define RTC_TR_MNU RTC_TR_MNU_Msk
#define RTC_TR_MNT_Pos (12U)
#define RTC_TR_MNT_Msk (0x7U << RTC_TR_MNT_Pos)
#define RTC_TR_MNT RTC_TR_MNT_Msk
#define RTC_TR_HU_Pos (16U)
#define RTC_TR_HU_Msk (0xFU << RTC_TR_HU_Pos)
#define RTC_TR_HU RTC_TR_HU_Msk
#define RTC_TR_HT_Pos (20U)
#define RTC_TR_HT_Msk (0x3U << RTC_TR_HT_Pos)
#define RTC_TR_HT RTC_TR_HT_Msk
// Matters only in the 12-hour format chosen by RTC_CR_FMT. There 11:59:58 in the afternoon is
// 0x400000 + 0x115958 = 0x515958.
#define RTC_TR_PM_Pos (22U)
#define RTC_TR_PM_Msk (0x1U << RTC_TR_PM_Pos)
#define RTC_TR_PM RTC_TR_PM_Msk

// The date uses decimal digits too, with just two for the year, so the century has to be kept
// elsewhere. Day 31 of month 12 in year 24, on weekday 2, packs to 0x245231.
#define RTC_DR_DU_Pos (0U)
#define RTC_DR_DU_Msk (0xFU << RTC_DR_DU_Pos)
#define RTC_DR_DU RTC_DR_DU_Msk
#define RTC_DR_DT_Pos (4U)
#define RTC_DR_DT_Msk (0x3U << RTC_DR_DT_Pos)
#define RTC_DR_DT RTC_DR_DT_Msk
#define RTC_DR_MU_Pos (8U)
#define RTC_DR_MU_Msk (0xFU << RTC_DR_MU_Pos)
#define RTC_DR_MU RTC_DR_MU_Msk
#define RTC_DR_MT_Pos (12U)
#define RTC_DR_MT_Msk (0x1U << RTC_DR_MT_Pos)
#define RTC_DR_MT RTC_DR_MT_Msk
// The weekday shares a hex digit with the month tens bit: weekday 2 in month 12 gives 2 * 2 + 1 =
// 5 there. Reading the month as a whole byte would mix the two, so mask the weekday off first.
#define RTC_DR_WDU_Pos (13U)
#define RTC_DR_WDU_Msk (0x7U << RTC_DR_WDU_Pos)
#define RTC_DR_WDU RTC_DR_WDU_Msk
#define RTC_DR_YU_Pos (16U)
#define RTC_DR_YU_Msk (0xFU << RTC_DR_YU_Pos)
#define RTC_DR_YU RTC_DR_YU_Msk
#define RTC_DR_YT_Pos (20U)
#define RTC_DR_YT_Msk (0xFU << RTC_DR_YT_Pos)
#define RTC_DR_YT RTC_DR_YT_Msk

// Reports that the wake-up timer may be reprogrammed. After clearing RTC_CR_WUTE, wait for this
// flag before writing WUTR or RTC_CR_WUCKSEL.
#define RTC_ICSR_WUTWF_Pos (2U)
#define RTC_ICSR_WUTWF_Msk (0x1U << RTC_ICSR_WUTWF_Pos)
#define RTC_ICSR_WUTWF RTC_ICSR_WUTWF_Msk
#define RTC_ICSR_SHPF_Pos (3U)
#define RTC_ICSR_SHPF_Msk (0x1U << RTC_ICSR_SHPF_Pos)
#define RTC_ICSR_SHPF RTC_ICSR_SHPF_Msk
#define RTC_ICSR_INITS_Pos (4U)
#define RTC_ICSR_INITS_Msk (0x1U << RTC_ICSR_INITS_Pos)
#define RTC_ICSR_INITS RTC_ICSR_INITS_Msk
// Set by hardware once the shadow copies of TR and DR are up to date. After a wake-up from a
// low-power mode, clear it and wait for it to return, or the reads may give the time from before
// the sleep.
#define RTC_ICSR_RSF_Pos (5U)
#define RTC_ICSR_RSF_Msk (0x1U << RTC_ICSR_RSF_Pos)
#define RTC_ICSR_RSF RTC_ICSR_RSF_Msk
// The answer to RTC_ICSR_INIT: software sets INIT, then waits for INITF before touching TR, DR or
// PRER. The calendar is stopped meanwhile and runs again when INIT is cleared.
#define RTC_ICSR_INITF_Pos (6U)
#define RTC_ICSR_INITF_Msk (0x1U << RTC_ICSR_INITF_Pos)
#define RTC_ICSR_INITF RTC_ICSR_INITF_Msk
#define RTC_ICSR_INIT_Pos (7U)
#define RTC_ICSR_INIT_Msk (0x1U << RTC_ICSR_INIT_Pos)
#define RTC_ICSR_INIT RTC_ICSR_INIT_Msk
#define RTC_ICSR_BIN_Pos (8U)
#define RTC_ICSR_BIN_Msk (0x3U << RTC_ICSR_BIN_Pos)
#define RTC_ICSR_BIN RTC_ICSR_BIN_Msk
#define RTC_ICSR_BCDU_Pos (10U)
#define RTC_ICSR_BCDU_Msk (0x7U << RTC_ICSR_BCDU_Pos)
#define RTC_ICSR_BCDU RTC_ICSR_BCDU_Msk
#define RTC_ICSR_RECALPF_Pos (16U)
#define RTC_ICSR_RECALPF_Msk (0x1U << RTC_ICSR_RECALPF_Pos)
#define RTC_ICSR_RECALPF RTC_ICSR_RECALPF_Msk

// Both prescalers divide by their field value plus one. With a 32768 Hz clock, PREDIV_A = 127 and
// PREDIV_S = 255 divide by 128 * 256 = 32768 and give one tick per second; the packed word is
// 0x007F00FF.
#define RTC_PRER_PREDIV_S_Pos (0U)
#define RTC_PRER_PREDIV_S_Msk (0x7FFFU << RTC_PRER_PREDIV_S_Pos)
#define RTC_PRER_PREDIV_S RTC_PRER_PREDIV_S_Msk
#define RTC_PRER_PREDIV_A_Pos (16U)
#define RTC_PRER_PREDIV_A_Msk (0x7FU << RTC_PRER_PREDIV_A_Pos)
#define RTC_PRER_PREDIV_A RTC_PRER_PREDIV_A_Msk

#define RTC_CR_WUCKSEL_Pos (0U)
#define RTC_CR_WUCKSEL_Msk (0x7U << RTC_CR_WUCKSEL_Pos)
#define RTC_CR_WUCKSEL RTC_CR_WUCKSEL_Msk
#define RTC_CR_TSEDGE_Pos (3U)
#define RTC_CR_TSEDGE_Msk (0x1U << RTC_CR_TSEDGE_Pos)
#define RTC_CR_TSEDGE RTC_CR_TSEDGE_Msk
#define RTC_CR_REFCKON_Pos (4U)
#define RTC_CR_REFCKON_Msk (0x1U << RTC_CR_REFCKON_Pos)
#define RTC_CR_REFCKON RTC_CR_REFCKON_Msk
// When set, reads skip the shadow copies, so a rollover can fall between two reads. Read the
// registers again until two passes agree.
#define RTC_CR_BYPSHAD_Pos (5U)
#define RTC_CR_BYPSHAD_Msk (0x1U << RTC_CR_BYPSHAD_Pos)
#define RTC_CR_BYPSHAD RTC_CR_BYPSHAD_Msk
#define RTC_CR_FMT_Pos (6U)
#define RTC_CR_FMT_Msk (0x1U << RTC_CR_FMT_Pos)
#define RTC_CR_FMT RTC_CR_FMT_Msk
// Bits 8 to 11 switch on alarm A, alarm B, the wake-up timer and the timestamp; their interrupt
// enables follow in the same order four bits higher. WUTE is 0x400 and WUTIE is 0x4000, and an
// interrupt needs both.
#define RTC_CR_ALRAE_Pos (8U)
#define RTC_CR_ALRAE_Msk (0x1U << RTC_CR_ALRAE_Pos)
#define RTC_CR_ALRAE RTC_CR_ALRAE_Msk
#define RTC_CR_ALRBE_Pos (9U)
#define RTC_CR_ALRBE_Msk (0x1U << RTC_CR_ALRBE_Pos)
#define RTC_CR_ALRBE RTC_CR_ALRBE_Msk
#define RTC_CR_WUTE_Pos (10U)
#define RTC_CR_WUTE_Msk (0x1U << RTC_CR_WUTE_Pos)
#define RTC_CR_WUTE RTC_CR_WUTE_Msk
#define RTC_CR_TSE_Pos (11U)
#define RTC_CR_TSE_Msk (0x1U << RTC_CR_TSE_Pos)
#define RTC_CR_TSE RTC_CR_TSE_Msk
#define RTC_CR_ALRAIE_Pos (12U)
#define RTC_CR_ALRAIE_Msk (0x1U << RTC_CR_ALRAIE_Pos)
#define RTC_CR_ALRAIE RTC_CR_ALRAIE_Msk
#define RTC_CR_ALRBIE_Pos (13U)
#define RTC_CR_ALRBIE_Msk (0x1U << RTC_CR_ALRBIE_Pos)
#define RTC_CR_ALRBIE RTC_CR_ALRBIE_Msk
#define RTC_CR_WUTIE_Pos (14U)
#define RTC_CR_WUTIE_Msk (0x1U << RTC_CR_WUTIE_Pos)
#define RTC_CR_WUTIE RTC_CR_WUTIE_Msk
#define RTC_CR_TSIE_Pos (15U)
#define RTC_CR_TSIE_Msk (0x1U << RTC_CR_TSIE_Pos)
#define RTC_CR_TSIE RTC_CR_TSIE_Msk
#define RTC_CR_ADD1H_Pos (16U)
#define RTC_CR_ADD1H_Msk (0x1U << RTC_CR_ADD1H_Pos)
#define RTC_CR_ADD1H RTC_CR_ADD1H_Msk
#define RTC_CR_SUB1H_Pos (17U)
#define RTC_CR_SUB1H_Msk (0x1U << RTC_CR_SUB1H_Pos)
#define RTC_CR_SUB1H RTC_CR_SUB1H_Msk
#define RTC_CR_BKP_Pos (18U)
#define RTC_CR_BKP_Msk (0x1U << RTC_CR_BKP_Pos)
#define RTC_CR_BKP RTC_CR_BKP_Msk
#define RTC_CR_COSEL_Pos (19U)
#define RTC_CR_COSEL_Msk (0x1U << RTC_CR_COSEL_Pos)
#define RTC_CR_COSEL RTC_CR_COSEL_Msk
#define RTC_CR_POL_Pos (20U)
#define RTC_CR_POL_Msk (0x1U << RTC_CR_POL_Pos)
#define RTC_CR_POL RTC_CR_POL_Msk
#define RTC_CR_OSEL_Pos (21U)
#define RTC_CR_OSEL_Msk (0x3U << RTC_CR_OSEL_Pos)
#define RTC_CR_OSEL RTC_CR_OSEL_Msk
#define RTC_CR_COE_Pos (23U)
#define RTC_CR_COE_Msk (0x1U << RTC_CR_COE_Pos)
#define RTC_CR_COE RTC_CR_COE_Msk

// These bits sit at the same positions as their counterparts in SECCFGR, so a feature uses one bit
// number in both registers. The seven masks together make 0xE00F.
#define RTC_PRIVCFGR_ALRAPRIV_Pos (0U)
#define RTC_PRIVCFGR_ALRAPRIV_Msk (0x1U << RTC_PRIVCFGR_ALRAPRIV_Pos)
#define RTC_PRIVCFGR_ALRAPRIV RTC_PRIVCFGR_ALRAPRIV_Msk
#define RTC_PRIVCFGR_ALRBPRIV_Pos (1U)
#define RTC_PRIVCFGR_ALRBPRIV_Msk (0x1U << RTC_PRIVCFGR_ALRBPRIV_Pos)
#define RTC_PRIVCFGR_ALRBPRIV RTC_PRIVCFGR_ALRBPRIV_Msk
#define RTC_PRIVCFGR_WUTPRIV_Pos (2U)
#define RTC_PRIVCFGR_WUTPRIV_Msk (0x1U << RTC_PRIVCFGR_WUTPRIV_Pos)
#define RTC_PRIVCFGR_WUTPRIV RTC_PRIVCFGR_WUTPRIV_Msk
#define RTC_PRIVCFGR_TSPRIV_Pos (3U)
#define RTC_PRIVCFGR_TSPRIV_Msk (0x1U << RTC_PRIVCFGR_TSPRIV_Pos)
#define RTC_PRIVCFGR_TSPRIV RTC_PRIVCFGR_TSPRIV_Msk
#define RTC_PRIVCFGR_CALPRIV_Pos (13U)
#define RTC_PRIVCFGR_CALPRIV_Msk (0x1U << RTC_PRIVCFGR_CALPRIV_Pos)
#define RTC_PRIVCFGR_CALPRIV RTC_PRIVCFGR_CALPRIV_Msk
#define RTC_PRIVCFGR_INITPRIV_Pos (14U)
#define RTC_PRIVCFGR_INITPRIV_Msk (0x1U << RTC_PRIVCFGR_INITPRIV_Pos)
#define RTC_PRIVCFGR_INITPRIV RTC_PRIVCFGR_INITPRIV_Msk
#define RTC_PRIVCFGR_PRIV_Pos (15U)
#define RTC_PRIVCFGR_PRIV_Msk (0x1U << RTC_PRIVCFGR_PRIV_Pos)
#define RTC_PRIVCFGR_PRIV RTC_PRIVCFGR_PRIV_Msk

#define RTC_SECCFGR_ALRASEC_Pos (0U)
#define RTC_SECCFGR_ALRASEC_Msk (0x1U << RTC_SECCFGR_ALRASEC_Pos)
#define RTC_SECCFGR_ALRASEC RTC_SECCFGR_ALRASEC_Msk
#define RTC_SECCFGR_ALRBSEC_Pos (1U)
#define RTC_SECCFGR_ALRBSEC_Msk (0x1U << RTC_SECCFGR_ALRBSEC_Pos)
#define RTC_SECCFGR_ALRBSEC RTC_SECCFGR_ALRBSEC_Msk
#define RTC_SECCFGR_WUTSEC_Pos (2U)
#define RTC_SECCFGR_WUTSEC_Msk (0x1U << RTC_SECCFGR_WUTSEC_Pos)
#define RTC_SECCFGR_WUTSEC RTC_SECCFGR_WUTSEC_Msk
#define RTC_SECCFGR_TSSEC_Pos (3U)
#define RTC_SECCFGR_TSSEC_Msk (0x1U << RTC_SECCFGR_TSSEC_Pos)
#define RTC_SECCFGR_TSSEC RTC_SECCFGR_TSSEC_Msk
#define RTC_SECCFGR_CALSEC_Pos (13U)
#define RTC_SECCFGR_CALSEC_Msk (0x1U << RTC_SECCFGR_CALSEC_Pos)
#define RTC_SECCFGR_CALSEC RTC_SECCFGR_CALSEC_Msk
#define RTC_SECCFGR_INITSEC_Pos (14U)
#define RTC_SECCFGR_INITSEC_Msk (0x1U << RTC_SECCFGR_INITSEC_Pos)
#define RTC_SECCFGR_INITSEC RTC_SECCFGR_INITSEC_Msk
#define RTC_SECCFGR_SEC_Pos (15U)
#define RTC_SECCFGR_SEC_Msk (0x1U << RTC_SECCFGR_SEC_Pos)
#define RTC_SECCFGR_SEC RTC_SECCFGR_SEC_Msk

#define RTC_WPR_KEY_Pos (0U)
#define RTC_WPR_KEY_Msk (0xFFU << RTC_WPR_KEY_Pos)
#define RTC_WPR_KEY RTC_WPR_KEY_Msk
// KEY1 and then KEY2, written to WPR one after the other, lift the write protection; the order
// matters. Writing some other value to WPR turns the protection back on.
#define RTC_WRITE_PROTECTION_KEY1 0xCAU
#define RTC_WRITE_PROTECTION_KEY2 0x53U
