#pragma once

// The real-time clock on the low-speed crystal, with its backup registers.

#include <stdint.h>

#include "lib/datetime/datetime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAVO_HAL_RTC_INITIALIZED_MAGIC 4337u

// Runs the RTC from the low-speed crystal (resetting the backup domain if it ran from another
// source) and switches its clocks on.
void mavo_hal_rtc_init_early(void);
void mavo_hal_rtc_deinit_early(void);
// Calendar prescalers; on a first start (backup register 0 not yet marked) 2025-01-01 00:00:00.
void mavo_hal_rtc_init(void);

// The calendar, years 2000 to 2099; reading waits for the calendar shadow registers.
void mavo_hal_rtc_get_datetime(DateTime* datetime);
void mavo_hal_rtc_set_datetime(const DateTime* datetime);
// Seconds since 1970-01-01 00:00:00 of the calendar's date and time.
uint32_t mavo_hal_rtc_get_timestamp(void);

#ifdef __cplusplus
}
#endif
