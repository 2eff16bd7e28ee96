#pragma once

// The back panel's SSD1320 controller on SPI1, with its data/command and supply-enable lines.
// Frames are 160 x 80 pixels at 4 bits, two pixels a byte (left pixel in the low nibble).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "targets/main_board/mavo_hal/mavo_hal_spi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SSD1320_WIDTH 160u
#define SSD1320_HEIGHT 80u
#define SSD1320_FRAME_SIZE (SSD1320_WIDTH * SSD1320_HEIGHT / 2u)

// Power-up, the initialisation table, a cleared memory, supply on, display on.
void ssd1320_init(void);
void ssd1320_send_command(const MavoHalSpiBusHandle* handle, const uint8_t* command, size_t len);
void ssd1320_set_contrast(uint8_t contrast);
void ssd1320_sleep_mode(bool sleep);
void ssd1320_clear(void);
void ssd1320_draw(const uint8_t* buf);

#ifdef __cplusplus
}
#endif
