/*
 * Reads the image's own version record and compares its hardware target with this board's number,
 * 20.
 */
#include "targets/main_board/mavo_hal/mavo_hal_version.h"

#define MAVO_HAL_VERSION_BOARD_TARGET 20

const Version* mavo_hal_version_get_firmware_version(void) {
    return version_get();
}

uint8_t mavo_hal_version_get_hw_target(void) {
    return version_get_target(version_get());
}

bool mavo_hal_version_do_i_belong_here(void) {
    return mavo_hal_version_get_hw_target() == MAVO_HAL_VERSION_BOARD_TARGET;
}
