#pragma once

// Inside the SD/MMC host: the transfers' completion events.

#include <stdbool.h>

// With a kernel the transfers wait on an event flag; without, on flags the interrupt sets.
void sdmmc_transfer_init(bool have_rtos);
