/*
 * Places two read-only guard regions, one at the bottom of the address space and one at a stack,
 * through a shared helper. mavo_hal_mpu_init must come first, because the helper puts back the
 * control value it found and a guard set while the unit is off stays without effect.
 */
#include "targets/main_board/mavo_hal/mavo_hal_mpu.h"

#include "lib/mavo/core/check.h"
#include "platform/cpu/cpu.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"

#define MPU_ALIGNMENT 32u
#define MPU_NULL_REGION_SIZE 0x100000u
#define MPU_STACK_GUARD_ALIGNMENT 64u
#define MPU_STACK_GUARD_SIZE 32u
// Access permission: read-only, privileged code only.
#define MPU_AP_READ_ONLY_PRIVILEGED 2u

static void mpu_protect(MavoHalMpuRegion region, uint32_t address, uint32_t size, bool execute_never) {
    mavo_check(address % MPU_ALIGNMENT == 0 && size % MPU_ALIGNMENT == 0 && size > 0);
    uint32_t control = MPU->CTRL;
    MPU->CTRL = 0;
    cpu_barrier();
    MPU->RNR = region;
    MPU->RBAR = (address & MPU_RBAR_BASE) | (MPU_AP_READ_ONLY_PRIVILEGED << MPU_RBAR_AP_Pos) |
                (execute_never ? MPU_RBAR_XN : 0u);
    // The limit is inclusive in 32-byte steps: address 0 with size 0x100000 ends at 0xFFFFF,
    // stored as 0xFFFE0.
    MPU->RLAR = ((address + size - 1u) & MPU_RLAR_LIMIT) | MPU_RLAR_EN;
    MPU->CTRL = control;
    cpu_barrier();
}

void mavo_hal_mpu_init(void) {
    MPU->CTRL = MPU_CTRL_PRIVDEFENA | MPU_CTRL_ENABLE;
    cpu_barrier();
    mpu_protect(MavoHalMpuRegionNULL, 0, MPU_NULL_REGION_SIZE, true);
}

void mavo_hal_mpu_set_stack_protection(uint32_t* stack) {
    uint32_t start = cpu_bus_address(stack);
    // Rounds up: 0x20001004 gives 0x20001040, while an aligned address stays as it is.
    uint32_t guard = (start + MPU_STACK_GUARD_ALIGNMENT - 1u) & ~(MPU_STACK_GUARD_ALIGNMENT - 1u);
    mpu_protect(MavoHalMpuRegionStack, guard, MPU_STACK_GUARD_SIZE, false);
}
