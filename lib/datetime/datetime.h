#pragma once

// Calendar arithmetic without time zones.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t day;
    uint8_t month;
    uint16_t year;
    uint8_t weekday;
} DateTime;

bool datetime_is_leap_year(uint16_t year);
// Months 1 to 12.
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);
// Seconds since 1970-01-01 00:00:00. The fields are not validated; the weekday is ignored.
uint32_t datetime_datetime_to_timestamp(const DateTime* datetime);

#ifdef __cplusplus
}
#endif
