#pragma once

// The system's configuration of the toolkit lives with the integration; the toolkit reads it here.

#include "lib/lvgl_addons/lv_conf.h"

#ifndef LV_DEF_REFR_PERIOD
#define LV_DEF_REFR_PERIOD 16
#endif
#ifndef LV_INV_BUF_SIZE
#define LV_INV_BUF_SIZE 32
#endif
#ifndef LV_DRAW_THREAD_STACK_SIZE
#define LV_DRAW_THREAD_STACK_SIZE 4096
#endif
#ifndef LV_DRAW_THREAD_PRIO
#define LV_DRAW_THREAD_PRIO LV_THREAD_PRIO_HIGH
#endif
