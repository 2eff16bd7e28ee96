#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "lib/version/version.h"

#ifdef __cplusplus
extern "C" {
#endif

const Version* mavo_hal_version_get_firmware_version(void);
uint8_t mavo_hal_version_get_hw_target(void);
// True only when the image was built for this board.
bool mavo_hal_version_do_i_belong_here(void);

#ifdef __cplusplus
}
#endif
