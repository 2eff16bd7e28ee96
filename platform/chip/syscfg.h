/*
 * Gives access to the STM32 system configuration controller, a collection of settings that belong
 * to no single peripheral, through one struct at a fixed address. The masks cover floating-point
 * interrupts, the analog switch supply and the high-speed USB PHY. Such registers mix unrelated
 * settings, so change a field by read, modify and write.
 */
#pragma once

// The system configuration controller.

#include <stddef.h>
#include <stdint.h>

#include "platform/chip/register.h"

typedef struct {
    Register32 SECCFGR;  // 0x0
    Register32 CFGR1;  // 0x4
    Register32 FPUIMR;  // 0x8
    Register32 CNSLCKR;  // 0xC
    Register32 CSLCKR;  // 0x10
    Register32 CFGR2;  // 0x14
    Register32 MESR;  // 0x18
    Register32 CCCSR;  // 0x1C
    Register32 CCVR;  // 0x20
    Register32 CCCR;  // 0x24
    // CCCR ends at 0x28, and one word brings RSSCMDR to 0x2C.
    uint32_t RESERVED0[1];
    Register32 RSSCMDR;  // 0x2C
    // RSSCMDR ends at 0x30; 17 words are 68 = 0x44 bytes, which gives 0x74.
    uint32_t RESERVED1[17];
    Register32 OTGHSPHYCR;  // 0x74
    uint32_t RESERVED2[1];
    Register32 OTGHSPHYTUNER2;  // 0x7C
} SYSCFG_TypeDef;
// A miscounted gap stops the build here instead of sending writes to a neighbouring register.
static_assert(offsetof(SYSCFG_TypeDef, SECCFGR) == 0x0);
static_assert(offsetof(SYSCFG_TypeDef, CFGR1) == 0x4);
static_assert(offsetof(SYSCFG_TypeDef, FPUIMR) == 0x8);
static_assert(offsetof(SYSCFG_TypeDef, CNSLCKR) == 0xC);
static_assert(offsetof(SYSCFG_TypeDef, CSLCKR) == 0x10);
static_assert(offsetof(SYSCFG_TypeDef, CFGR2) == 0x14);
static_assert(offsetof(SYSCFG_TypeDef, MESR) == 0x18);
static_assert(offsetof(SYSCFG_TypeDef, CCCSR) == 0x1C);
static_assert(offsetof(SYSCFG_TypeDef, CCVR) == 0x20);
static_assert(offsetof(SYSCFG_TypeDef, CCCR) == 0x24);
static_assert(offsetof(SYSCFG_TypeDef, RSSCMDR) == 0x2C);
static_assert(offsetof(SYSCFG_TypeDef, OTGHSPHYCR) == 0x74);
static_assert(offsetof(SYSCFG_TypeDef, OTGHSPHYTUNER2) == 0x7C);

#define SYSCFG ((SYSCFG_TypeDef*)0x46000400UL)

// Six separate enable bits, one per floating-point exception, so 0x3F turns on the whole set.
#define SYSCFG_FPUIMR_FPU_IE_Pos (0U)
#define SYSCFG_FPUIMR_FPU_IE_Msk (0x3FU << SYSCFG_FPUIMR_FPU_IE_Pos)
#define SYSCFG_FPUIMR_FPU_IE SYSCFG_FPUIMR_FPU_IE_Msk

#define SYSCFG_CFGR1_BOOSTEN_Pos (8U)
#define SYSCFG_CFGR1_BOOSTEN_Msk (0x1U << SYSCFG_CFGR1_BOOSTEN_Pos)
#define SYSCFG_CFGR1_BOOSTEN SYSCFG_CFGR1_BOOSTEN_Msk
#define SYSCFG_CFGR1_ANASWVDD_Pos (9U)
#define SYSCFG_CFGR1_ANASWVDD_Msk (0x1U << SYSCFG_CFGR1_ANASWVDD_Pos)
#define SYSCFG_CFGR1_ANASWVDD SYSCFG_CFGR1_ANASWVDD_Msk

#define SYSCFG_OTGHSPHYCR_EN_Pos (0U)
#define SYSCFG_OTGHSPHYCR_EN_Msk (0x1U << SYSCFG_OTGHSPHYCR_EN_Pos)
#define SYSCFG_OTGHSPHYCR_EN SYSCFG_OTGHSPHYCR_EN_Msk
#define SYSCFG_OTGHSPHYCR_PDCTRL_Pos (1U)
#define SYSCFG_OTGHSPHYCR_PDCTRL_Msk (0x1U << SYSCFG_OTGHSPHYCR_PDCTRL_Pos)
#define SYSCFG_OTGHSPHYCR_PDCTRL SYSCFG_OTGHSPHYCR_PDCTRL_Msk
// A four-bit code at bits 2 to 5, mask 0x3C; clear the old code before ORing in a new one, or the
// two merge.
#define SYSCFG_OTGHSPHYCR_CLKSEL_Pos (2U)
#define SYSCFG_OTGHSPHYCR_CLKSEL_Msk (0xFU << SYSCFG_OTGHSPHYCR_CLKSEL_Pos)
#define SYSCFG_OTGHSPHYCR_CLKSEL SYSCFG_OTGHSPHYCR_CLKSEL_Msk
