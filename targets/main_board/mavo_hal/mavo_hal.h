#pragma once

// The board layer of the main board.

#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"
#include "targets/main_board/mavo_hal/mavo_hal_debug.h"
#include "targets/main_board/mavo_hal/mavo_hal_interrupt.h"
#include "targets/main_board/mavo_hal/mavo_hal_memory.h"
