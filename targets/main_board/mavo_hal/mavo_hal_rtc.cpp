/*
 * Runs a calendar from the low-speed crystal and converts between its BCD registers and DateTime.
 * mavo_hal_rtc_init_early picks the clock source and opens the bus clock; mavo_hal_rtc_init then
 * sets the prescalers and, on a first start, a default date, and only after both can the date be
 * read or set. Calendar writes are bracketed by rtc_enter_init and rtc_exit_init. The register
 * waits loop without a limit, so the clock behind each of them must be running.
 */
#include "targets/main_board/mavo_hal/mavo_hal_rtc.h"

#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"
#include "targets/main_board/mavo_hal/mavo_hal_bus.h"
#include "targets/main_board/mavo_hal/mavo_hal_chip.h"

#define TAG "MavoHalRtc"

#ifndef RCC_BDCR_RTCEN
#define RCC_BDCR_RTCEN (1u << 15)
#endif

#define RTC_CLOCK_LSE 1u
// The crystal's 32768 Hz is divided by (127 + 1) * (255 + 1) = 32768, which gives the calendar its
// 1 Hz tick.
#define RTC_PREDIV_A 127u
#define RTC_PREDIV_S 255u
// 2025-01-01, a Wednesday, in the calendar's BCD layout; midnight.
#define RTC_FIRST_DATE ((2u << RTC_DR_YT_Pos) | (5u << RTC_DR_YU_Pos) | (3u << RTC_DR_WDU_Pos) | \
                        (0u << RTC_DR_MT_Pos) | (1u << RTC_DR_MU_Pos) | (0u << RTC_DR_DT_Pos) | \
                        (1u << RTC_DR_DU_Pos))
#define RTC_FIRST_TIME 0u
#define RTC_CENTURY 2000u

static void rtc_wait_set(Register32* reg, uint32_t mask) {
    while(!(*reg & mask)) {
    }
}

void mavo_hal_rtc_init_early(void) {
    // The source selection is held in the backup domain, so on an ordinary restart this branch is
    // skipped and the calendar keeps running.
    if(((RCC->BDCR & RCC_BDCR_RTCSEL) >> RCC_BDCR_RTCSEL_Pos) != RTC_CLOCK_LSE) {
        bool power_clock_was_on = (RCC->AHB3ENR & RCC_AHB3ENR_PWREN) != 0;
        if(!power_clock_was_on) RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
        PWR->DBPR |= PWR_DBPR_DBP;
        rtc_wait_set(&PWR->DBPR, PWR_DBPR_DBP);

        // Once a source has been chosen, only a backup domain reset allows another. It also clears
        // the calendar and the backup registers, so mavo_hal_rtc_init will then set the default
        // date.
        RCC->BDCR |= RCC_BDCR_BDRST;
        RCC->BDCR &= ~(uint32_t)RCC_BDCR_BDRST;
        RCC->BDCR &= ~(uint32_t)RCC_BDCR_LSEDRV;
        RCC->BDCR |= RCC_BDCR_LSEON;
        rtc_wait_set(&RCC->BDCR, RCC_BDCR_LSERDY);
        RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_RTCSEL) | (RTC_CLOCK_LSE << RCC_BDCR_RTCSEL_Pos);

        // The power controller's clock is left as it was found, so code that had it on keeps it.
        if(!power_clock_was_on) RCC->AHB3ENR &= ~(uint32_t)RCC_AHB3ENR_PWREN;
    }
    RCC->BDCR |= RCC_BDCR_RTCEN;
    mavo_hal_bus_enable(MavoHalBusRTCAPB);
    RCC->APB3SMENR |= RCC_APB3SMENR_RTCAPBSMEN;
}

void mavo_hal_rtc_deinit_early(void) {
}

// The two keys, in this order, lift the write protection. The calendar stands still in init mode,
// so each call needs its rtc_exit_init soon after.
static void rtc_enter_init(void) {
    RTC->WPR = RTC_WRITE_PROTECTION_KEY1;
    RTC->WPR = RTC_WRITE_PROTECTION_KEY2;
    RTC->ICSR |= RTC_ICSR_INIT;
    rtc_wait_set(&RTC->ICSR, RTC_ICSR_INITF);
}

static void rtc_exit_init(void) {
    RTC->ICSR &= ~(uint32_t)RTC_ICSR_INIT;
    // A value that is not the expected key locks the registers again.
    RTC->WPR = 0xFFu;
}

void mavo_hal_rtc_init(void) {
    rtc_enter_init();
    RTC->PRER = (RTC_PREDIV_A << RTC_PRER_PREDIV_A_Pos) | (RTC_PREDIV_S << RTC_PRER_PREDIV_S_Pos);
    rtc_exit_init();

    RTC->PRIVCFGR = 0;
    RTC->SECCFGR = 0;
    TAMP->PRIVCFGR = 0;
    TAMP->SECCFGR = 0;

    // The mark lasts as long as the backup domain does, so a date that was set survives restarts.
    if(TAMP->BKP0R != MAVO_HAL_RTC_INITIALIZED_MAGIC) {
        TAMP->BKP0R = MAVO_HAL_RTC_INITIALIZED_MAGIC;
        rtc_enter_init();
        RTC->TR = RTC_FIRST_TIME;
        RTC->DR = RTC_FIRST_DATE;
        rtc_exit_init();
    }
    MAVO_LOG_I(TAG, "Init OK");
}

static uint32_t rtc_from_bcd(uint32_t reg, uint32_t tens_mask, uint32_t tens_pos, uint32_t units_mask,
                             uint32_t units_pos) {
    return ((reg & tens_mask) >> tens_pos) * 10u + ((reg & units_mask) >> units_pos);
}

// The inverse of rtc_from_bcd: 59 becomes 5 in the tens field and 9 in the units field. A value
// too large for its tens field would spill into the neighbouring bits.
static uint32_t rtc_to_bcd(uint32_t value, uint32_t tens_pos, uint32_t units_pos) {
    return ((value / 10u) << tens_pos) | ((value % 10u) << units_pos);
}

void mavo_hal_rtc_get_datetime(DateTime* datetime) {
    mavo_check(datetime);
    // Init mode clears RSF, so a read straight after a set waits here until the shadow registers
    // hold the new values.
    rtc_wait_set(&RTC->ICSR, RTC_ICSR_RSF);
    // Reading the time first freezes the date shadow until it is read.
    uint32_t time = RTC->TR;
    uint32_t date = RTC->DR;
    datetime->hour = (uint8_t)rtc_from_bcd(time, RTC_TR_HT, RTC_TR_HT_Pos, RTC_TR_HU, RTC_TR_HU_Pos);
    datetime->minute = (uint8_t)rtc_from_bcd(time, RTC_TR_MNT, RTC_TR_MNT_Pos, RTC_TR_MNU, RTC_TR_MNU_Pos);
    datetime->second = (uint8_t)rtc_from_bcd(time, RTC_TR_ST, RTC_TR_ST_Pos, RTC_TR_SU, RTC_TR_SU_Pos);
    datetime->day = (uint8_t)rtc_from_bcd(date, RTC_DR_DT, RTC_DR_DT_Pos, RTC_DR_DU, RTC_DR_DU_Pos);
    datetime->month = (uint8_t)rtc_from_bcd(date, RTC_DR_MT, RTC_DR_MT_Pos, RTC_DR_MU, RTC_DR_MU_Pos);
    datetime->year =
        (uint16_t)(RTC_CENTURY + rtc_from_bcd(date, RTC_DR_YT, RTC_DR_YT_Pos, RTC_DR_YU, RTC_DR_YU_Pos));
    // A single digit, 1 for Monday to 7 for Sunday, hence the 3 for Wednesday in the default date.
    datetime->weekday = (uint8_t)((date & RTC_DR_WDU) >> RTC_DR_WDU_Pos);
}

void mavo_hal_rtc_set_datetime(const DateTime* datetime) {
    mavo_check(datetime);
    // Only two year digits are stored, so 2099 goes in as 99. The other fields are not checked and
    // must already be valid, including the weekday, which is not worked out from the date.
    mavo_check(datetime->year >= RTC_CENTURY && datetime->year < RTC_CENTURY + 100u);
    uint32_t time = rtc_to_bcd(datetime->hour, RTC_TR_HT_Pos, RTC_TR_HU_Pos) |
                    rtc_to_bcd(datetime->minute, RTC_TR_MNT_Pos, RTC_TR_MNU_Pos) |
                    rtc_to_bcd(datetime->second, RTC_TR_ST_Pos, RTC_TR_SU_Pos);
    uint32_t date = rtc_to_bcd(datetime->year - RTC_CENTURY, RTC_DR_YT_Pos, RTC_DR_YU_Pos) |
                    rtc_to_bcd(datetime->month, RTC_DR_MT_Pos, RTC_DR_MU_Pos) |
                    rtc_to_bcd(datetime->day, RTC_DR_DT_Pos, RTC_DR_DU_Pos) |
                    ((uint32_t)datetime->weekday << RTC_DR_WDU_Pos);
    rtc_enter_init();
    RTC->TR = time;
    RTC->DR = date;
    rtc_exit_init();
}

uint32_t mavo_hal_rtc_get_timestamp(void) {
    DateTime datetime;
    mavo_hal_rtc_get_datetime(&datetime);
    return datetime_datetime_to_timestamp(&datetime);
}
