#pragma once

// Memories of the controller at their bus addresses.

#include <stddef.h>
#include <stdint.h>


#define SRAM1_BASE 0x20000000UL
#define FLASH_BASE 0x08000000UL
#define FLASH_PAGE_SIZE 0x2000UL
#define FLASH_BANK_SIZE 0x200000UL
// The backup SRAM keeps its content while the backup domain is powered.
#define BKPSRAM_BASE 0x40036400UL
#define BKPSRAM_SIZE 0x800UL
// The built-in boot loader in system memory.
#define SYSTEM_MEMORY_BASE 0x0BF90000UL
