/*
 * Maps the cache's registers onto a fixed bus address and names the bits in them. Code goes
 * through ICACHE, and an access to a register member becomes a 32-bit read or write by the
 * Register32 proxy. An |= on CR is therefore a read followed by a separate write, and an interrupt
 * may be taken at either.
 */
#pragma once

// The instruction cache.

#include <stddef.h>
#include <stdint.h>

#include "platform/chip/register.h"

typedef struct {
    Register32 CR;  // 0x0
    Register32 SR;  // 0x4
    Register32 IER;  // 0x8
    Register32 FCR;  // 0xC
    Register32 HMONR;  // 0x10
    Register32 MMONR;  // 0x14
    // Fills 0x18 to 0x1F so that CRR starts at 0x20. These are plain words, so touching them would
    // bypass the register proxy.
    uint32_t RESERVED0[2];
    Register32 CRR[4];  // 0x20
} ICACHE_TypeDef;
static_assert(offsetof(ICACHE_TypeDef, CR) == 0x0);
static_assert(offsetof(ICACHE_TypeDef, SR) == 0x4);
static_assert(offsetof(ICACHE_TypeDef, IER) == 0x8);
static_assert(offsetof(ICACHE_TypeDef, FCR) == 0xC);
static_assert(offsetof(ICACHE_TypeDef, HMONR) == 0x10);
static_assert(offsetof(ICACHE_TypeDef, MMONR) == 0x14);
static_assert(offsetof(ICACHE_TypeDef, CRR) == 0x20);

#define ICACHE ((ICACHE_TypeDef*)0x40030400UL)

#define ICACHE_CR_EN_Pos (0U)
#define ICACHE_CR_EN_Msk (0x1U << ICACHE_CR_EN_Pos)
#define ICACHE_CR_EN ICACHE_CR_EN_Msk
#define ICACHE_CR_CACHEINV_Pos (1U)
#define ICACHE_CR_CACHEINV_Msk (0x1U << ICACHE_CR_CACHEINV_Pos)
#define ICACHE_CR_CACHEINV ICACHE_CR_CACHEINV_Msk
#define ICACHE_CR_WAYSEL_Pos (2U)
#define ICACHE_CR_WAYSEL_Msk (0x1U << ICACHE_CR_WAYSEL_Pos)
#define ICACHE_CR_WAYSEL ICACHE_CR_WAYSEL_Msk
#define ICACHE_CR_HITMEN_Pos (16U)
#define ICACHE_CR_HITMEN_Msk (0x1U << ICACHE_CR_HITMEN_Pos)
#define ICACHE_CR_HITMEN ICACHE_CR_HITMEN_Msk
#define ICACHE_CR_MISSMEN_Pos (17U)
#define ICACHE_CR_MISSMEN_Msk (0x1U << ICACHE_CR_MISSMEN_Pos)
#define ICACHE_CR_MISSMEN ICACHE_CR_MISSMEN_Msk
// Each monitor's reset bit sits two above its enable: 16 and 18 for hits, 17 and 19 for misses.
#define ICACHE_CR_HITMRST_Pos (18U)
#define ICACHE_CR_HITMRST_Msk (0x1U << ICACHE_CR_HITMRST_Pos)
#define ICACHE_CR_HITMRST ICACHE_CR_HITMRST_Msk
#define ICACHE_CR_MISSMRST_Pos (19U)
#define ICACHE_CR_MISSMRST_Msk (0x1U << ICACHE_CR_MISSMRST_Pos)
#define ICACHE_CR_MISSMRST ICACHE_CR_MISSMRST_Msk

#define ICACHE_SR_BUSYF_Pos (0U)
#define ICACHE_SR_BUSYF_Msk (0x1U << ICACHE_SR_BUSYF_Pos)
#define ICACHE_SR_BUSYF ICACHE_SR_BUSYF_Msk
#define ICACHE_SR_BSYENDF_Pos (1U)
#define ICACHE_SR_BSYENDF_Msk (0x1U << ICACHE_SR_BSYENDF_Pos)
#define ICACHE_SR_BSYENDF ICACHE_SR_BSYENDF_Msk
#define ICACHE_SR_ERRF_Pos (2U)
#define ICACHE_SR_ERRF_Msk (0x1U << ICACHE_SR_ERRF_Pos)
#define ICACHE_SR_ERRF ICACHE_SR_ERRF_Msk

// Flags are cleared by writing here, not to SR. The positions match, so ERRF, 0x4, is cleared with
// CERRF, also 0x4. BUSYF has no clear bit because it follows the hardware state.
#define ICACHE_FCR_CBSYENDF_Pos (1U)
#define ICACHE_FCR_CBSYENDF_Msk (0x1U << ICACHE_FCR_CBSYENDF_Pos)
#define ICACHE_FCR_CBSYENDF ICACHE_FCR_CBSYENDF_Msk
#define ICACHE_FCR_CERRF_Pos (2U)
#define ICACHE_FCR_CERRF_Msk (0x1U << ICACHE_FCR_CERRF_Pos)
#define ICACHE_FCR_CERRF ICACHE_FCR_CERRF_Msk
