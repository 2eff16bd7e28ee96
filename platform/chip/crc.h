/*
 * Maps the CRC unit's registers onto a struct at its fixed address and gives a position and a mask
 * for the control register's fields. The asserts stop the build if a member leaves the offset
 * written beside it.
 */
#pragma once

// The CRC calculation unit.

#include <stddef.h>
#include <stdint.h>

#include "platform/chip/register.h"

typedef struct {
    Register32 DR;  // 0x0
    Register32 IDR;  // 0x4
    Register32 CR;  // 0x8
    // Fills the hole at 0xC so that INIT lands on 0x10.
    uint32_t RESERVED0[1];
    Register32 INIT;  // 0x10
    Register32 POL;  // 0x14
} CRC_TypeDef;
static_assert(offsetof(CRC_TypeDef, DR) == 0x0);
static_assert(offsetof(CRC_TypeDef, IDR) == 0x4);
static_assert(offsetof(CRC_TypeDef, CR) == 0x8);
static_assert(offsetof(CRC_TypeDef, INIT) == 0x10);
static_assert(offsetof(CRC_TypeDef, POL) == 0x14);

#define CRC ((CRC_TypeDef*)0x40023000UL)

#define CRC_CR_RESET_Pos (0U)
#define CRC_CR_RESET_Msk (0x1U << CRC_CR_RESET_Pos)
#define CRC_CR_RESET CRC_CR_RESET_Msk
// Two bits wide: size code 2 is merged as 2U << 3, which is 0x10.
#define CRC_CR_POLYSIZE_Pos (3U)
#define CRC_CR_POLYSIZE_Msk (0x3U << CRC_CR_POLYSIZE_Pos)
#define CRC_CR_POLYSIZE CRC_CR_POLYSIZE_Msk
#define CRC_CR_REV_IN_Pos (5U)
#define CRC_CR_REV_IN_Msk (0x3U << CRC_CR_REV_IN_Pos)
#define CRC_CR_REV_IN CRC_CR_REV_IN_Msk
#define CRC_CR_REV_OUT_Pos (7U)
#define CRC_CR_REV_OUT_Msk (0x1U << CRC_CR_REV_OUT_Pos)
#define CRC_CR_REV_OUT CRC_CR_REV_OUT_Msk
