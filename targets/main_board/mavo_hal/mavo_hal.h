#pragma once

// The board layer of the main board.

#include "targets/main_board/mavo_hal/mavo_hal_bus.h"
#include "targets/main_board/mavo_hal/mavo_hal_clock.h"
#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"
#include "targets/main_board/mavo_hal/mavo_hal_debug.h"
#include "targets/main_board/mavo_hal/mavo_hal_dma.h"
#include "targets/main_board/mavo_hal/mavo_hal_flash.h"
#include "targets/main_board/mavo_hal/mavo_hal_gpio.h"
#include "targets/main_board/mavo_hal/mavo_hal_i2c.h"
#include "targets/main_board/mavo_hal/mavo_hal_interrupt.h"
#include "targets/main_board/mavo_hal/mavo_hal_memory.h"
#include "targets/main_board/mavo_hal/mavo_hal_mpu.h"
#include "targets/main_board/mavo_hal/mavo_hal_nvm.h"
#include "targets/main_board/mavo_hal/mavo_hal_os.h"
#include "targets/main_board/mavo_hal/mavo_hal_power.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"
#include "targets/main_board/mavo_hal/mavo_hal_rtc.h"
#include "targets/main_board/mavo_hal/mavo_hal_sai.h"
#include "targets/main_board/mavo_hal/mavo_hal_serial.h"
#include "targets/main_board/mavo_hal/mavo_hal_serial_control.h"
#include "targets/main_board/mavo_hal/mavo_hal_spi.h"
#include "targets/main_board/mavo_hal/mavo_hal_usb.h"
#include "targets/main_board/mavo_hal/mavo_hal_version.h"

#ifdef __cplusplus
extern "C" {
#endif

// Before the kernel runs: cortex, clock, bus, DMA, resources, OS, SPI, I2C, RTC, NVM.
void mavo_hal_init_early(void);
// Before jumping away: RTC, I2C, resources, DMA, bus, clock.
void mavo_hal_deinit_early(void);
// On the Init thread: the rest of the board.
void mavo_hal_init(void);

#ifdef __cplusplus
}
#endif
