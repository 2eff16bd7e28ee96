/*
 * Turns a calendar date into seconds since 1970 by counting whole days, then adding the time of
 * day; no state is kept.
 */
#include "lib/datetime/datetime.h"

#include "lib/mavo/core/check.h"

#define DATETIME_EPOCH_YEAR 1970
#define DATETIME_SECONDS_PER_DAY 86400UL

static const uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

bool datetime_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Months count from 1 and the table from 0, hence the check and the month - 1.
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    mavo_check(month >= 1 && month <= 12);
    return datetime_days_per_month[leap_year ? 1 : 0][month - 1];
}

uint32_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    mavo_check(datetime);
    uint32_t days = 0;
    for(uint16_t year = DATETIME_EPOCH_YEAR; year < datetime->year; year++) {
        days += datetime_is_leap_year(year) ? 366 : 365;
    }
    bool leap = datetime_is_leap_year(datetime->year);
    for(uint8_t month = 1; month < datetime->month && month <= 12; month++) {
        days += datetime_get_days_per_month(leap, month);
    }
    // The day itself has not passed yet: 1972-03-01 gives 730 + 31 + 29 + 0 = 790 days, or
    // 68256000 seconds.
    days += datetime->day - 1;
    return days * DATETIME_SECONDS_PER_DAY + datetime->hour * 3600UL + datetime->minute * 60UL + datetime->second;
}
