#pragma once

// The controller's internal flash: geometry, page erase and page programming. Every controller
// error or timeout is a crash.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Corrects the option bytes once at start-up (the PA15 pull-up must be off).
void mavo_hal_flash_init(void);

size_t mavo_hal_flash_get_base(void);
size_t mavo_hal_flash_get_page_size(void);
size_t mavo_hal_flash_get_free_end_address(void);
// -1 outside the flash.
int16_t mavo_hal_flash_get_page_number(size_t address);

void mavo_hal_flash_erase(uint8_t page);
// Erases the page and programs `length` bytes (1 to a page) at its start.
void mavo_hal_flash_program_page(const uint8_t page, const uint8_t* data, uint16_t length);

#ifdef __cplusplus
}
#endif
