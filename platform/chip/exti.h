/*
 * Lays the controller's registers out as a struct at a fixed address, with masks for the fields
 * that tie an interrupt line to a port. The registers come in two banks, and the asserts pin each
 * named member to its offset.
 */
#pragma once

// The extended interrupt and event controller.

#include <stddef.h>
#include <stdint.h>

#include "platform/chip/register.h"

typedef struct {
    Register32 RTSR1;  // 0x0
    Register32 FTSR1;  // 0x4
    Register32 SWIER1;  // 0x8
    Register32 RPR1;  // 0xC
    Register32 FPR1;  // 0x10
    Register32 SECCFGR1;  // 0x14
    Register32 PRIVCFGR1;  // 0x18
    // Fills 0x1C, so the second bank starts at 0x20 and each register up to PRIVCFGR2 sits 0x20
    // above its partner. The mask registers further down break this pattern: IMR2 is only 0x10
    // above IMR1.
    uint32_t RESERVED0[1];
    Register32 RTSR2;  // 0x20
    Register32 FTSR2;  // 0x24
    Register32 SWIER2;  // 0x28
    Register32 RPR2;  // 0x2C
    Register32 FPR2;  // 0x30
    Register32 SECCFGR2;  // 0x34
    Register32 PRIVCFGR2;  // 0x38
    // Nine words span 0x3C to 0x5F.
    uint32_t RESERVED1[9];
    Register32 EXTICR[4];  // 0x60
    Register32 LOCKR;  // 0x70
    uint32_t RESERVED2[3];
    Register32 IMR1;  // 0x80
    Register32 EMR1;  // 0x84
    uint32_t RESERVED3[2];
    Register32 IMR2;  // 0x90
    Register32 EMR2;  // 0x94
} EXTI_TypeDef;
static_assert(offsetof(EXTI_TypeDef, RTSR1) == 0x0);
static_assert(offsetof(EXTI_TypeDef, FTSR1) == 0x4);
static_assert(offsetof(EXTI_TypeDef, SWIER1) == 0x8);
static_assert(offsetof(EXTI_TypeDef, RPR1) == 0xC);
static_assert(offsetof(EXTI_TypeDef, FPR1) == 0x10);
static_assert(offsetof(EXTI_TypeDef, SECCFGR1) == 0x14);
static_assert(offsetof(EXTI_TypeDef, PRIVCFGR1) == 0x18);
static_assert(offsetof(EXTI_TypeDef, RTSR2) == 0x20);
static_assert(offsetof(EXTI_TypeDef, FTSR2) == 0x24);
static_assert(offsetof(EXTI_TypeDef, SWIER2) == 0x28);
static_assert(offsetof(EXTI_TypeDef, RPR2) == 0x2C);
static_assert(offsetof(EXTI_TypeDef, FPR2) == 0x30);
static_assert(offsetof(EXTI_TypeDef, SECCFGR2) == 0x34);
static_assert(offsetof(EXTI_TypeDef, PRIVCFGR2) == 0x38);
static_assert(offsetof(EXTI_TypeDef, EXTICR) == 0x60);
static_assert(offsetof(EXTI_TypeDef, LOCKR) == 0x70);
static_assert(offsetof(EXTI_TypeDef, IMR1) == 0x80);
static_assert(offsetof(EXTI_TypeDef, EMR1) == 0x84);
static_assert(offsetof(EXTI_TypeDef, IMR2) == 0x90);
static_assert(offsetof(EXTI_TypeDef, EMR2) == 0x94);

#define EXTI ((EXTI_TypeDef*)0x46022000UL)

#define EXTI_EXTICR_EXTI0_Pos (0U)
#define EXTI_EXTICR_EXTI0_Msk (0xFFU << EXTI_EXTICR_EXTI0_Pos)
#define EXTI_EXTICR_EXTI0 EXTI_EXTICR_EXTI0_Msk
#define EXTI_EXTICR_EXTI1_Pos (8U)
#define EXTI_EXTICR_EXTI1_Msk (0xFFU << EXTI_EXTICR_EXTI1_Pos)
#define EXTI_EXTICR_EXTI1 EXTI_EXTICR_EXTI1_Msk
#define EXTI_EXTICR_EXTI2_Pos (16U)
#define EXTI_EXTICR_EXTI2_Msk (0xFFU << EXTI_EXTICR_EXTI2_Pos)
#define EXTI_EXTICR_EXTI2 EXTI_EXTICR_EXTI2_Msk
#define EXTI_EXTICR_EXTI3_Pos (24U)
#define EXTI_EXTICR_EXTI3_Msk (0xFFU << EXTI_EXTICR_EXTI3_Pos)
#define EXTI_EXTICR_EXTI3 EXTI_EXTICR_EXTI3_Msk
// EXTICR[line / 4] holds 8 bits per line at (line % 4) * 8: the port's index, A = 0 to J = 9.
