// Charge percentage from the battery's voltage under load, and the battery state with its
// hysteresis.

#include "applications/services/power/power_service/power_i.h"

// Turns a battery voltage measured under load into a percentage and tracks whether the battery is
// normal, low or critical. The percentage comes from two voltage curves, one per reference
// current, blended by the actual current. The state moves over thresholds with gaps between them,
// so a voltage wavering around one limit does not flip it back and forth.
// power_battery_state_update ties the state to the service: it compares the next state with the
// one stored in Power and publishes a stop and a start event when they differ.
#define POWER_TABLE_SIZE 21
#define POWER_TABLE_STEP 5
// The low curves hold at 300 mA; adding the span of 2200 gives 2500 mA, where the high curves
// hold.
#define POWER_CURRENT_LOW 300
#define POWER_CURRENT_SPAN 2200

// Battery voltage (mV) at 0, 5, ... 100 %: "low" at 300 mA, "high" at 2500 mA.
static const uint16_t vbat_charge_low[POWER_TABLE_SIZE] = {
    3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
    3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};
// The last three entries are equal, so no step above 90 % can be interpolated: 4299 mV gives just
// under 90, and 4300 mV finds no larger entry and gives 100.
static const uint16_t vbat_charge_high[POWER_TABLE_SIZE] = {
    3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
    3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};
static const uint16_t vbat_load_low[POWER_TABLE_SIZE] = {
    2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
    3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
static const uint16_t vbat_load_high[POWER_TABLE_SIZE] = {
    2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
    3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};

// Finds the first entry above the voltage and interpolates from the one before it. With
// vbat_load_low and 3700 mV that is 3707 at index 10, so the result is 45 + 5 * (3700 - 3644) /
// 63, about 49.4.
static float power_table_percent(const uint16_t* table, float voltage) {
    if(voltage <= table[0]) return 0.0f;
    for(int i = 0; i < POWER_TABLE_SIZE - 1; i++) {
        // The strict comparison keeps the divisor above zero, even where neighbouring entries are
        // equal.
        if(table[i + 1] > voltage) {
            return (float)(POWER_TABLE_STEP * i) +
                   (float)POWER_TABLE_STEP * (voltage - table[i]) / (float)(table[i + 1] - table[i]);
        }
    }
    return 100.0f;
}

// Example: 3700 mV at -1400 mA, not charging, gives about 49.4 on the low curve and 64.3 on the
// high one. The current lies halfway, (1400 - 300) / 2200 = 0.5, so the result is 56.8, returned
// as 56.
uint8_t power_charge_percent(float voltage_mv, int32_t current_ma, bool is_charging) {
    // With a charger attached but no current flowing in, the load curves still apply.
    bool charge_tables = is_charging && current_ma > 0;
    float p_low = power_table_percent(charge_tables ? vbat_charge_low : vbat_load_low, voltage_mv);
    float p_high = power_table_percent(charge_tables ? vbat_charge_high : vbat_load_high, voltage_mv);
    float current = (float)(current_ma < 0 ? -current_ma : current_ma);
    // Currents outside 300 to 2500 mA extrapolate: at 0 mA the factor is about -0.14. The result
    // can therefore leave 0 to 100 and must be clamped before the cast.
    float p = p_low + (p_high - p_low) * (current - POWER_CURRENT_LOW) / POWER_CURRENT_SPAN;
    if(p > 100.0f) p = 100.0f;
    if(p < 0.0f) p = 0.0f;
    return (uint8_t)p;
}

// The gaps between these limits are the hysteresis. Normal falls to Low at 3299 mV but comes back
// only above 3500; Critical is entered below 3100 and left from 3301 on.
#define POWER_CRITICAL_BELOW 3100
#define POWER_LOW_TOP 3299
#define POWER_NORMAL_ABOVE 3500
#define POWER_LOW_FROM_CRITICAL_LOWEST 3301

// Has no side effects. Example: Normal at 3299 becomes Low, stays Low at 3400, and turns Normal at
// 3501.
PowerBatteryState power_battery_state_next(PowerBatteryState state, float voltage_mv, bool is_charging) {
    // Charging overrides the voltage, so even a battery below the critical limit counts as Normal.
    if(is_charging) return PowerBatteryStateNormal;
    switch(state) {
    case PowerBatteryStateNormal:
        if(voltage_mv < POWER_CRITICAL_BELOW) return PowerBatteryStateCritical;
        if(voltage_mv <= POWER_LOW_TOP) return PowerBatteryStateLow;
        break;
    case PowerBatteryStateLow:
        if(voltage_mv > POWER_NORMAL_ABOVE) return PowerBatteryStateNormal;
        if(voltage_mv < POWER_CRITICAL_BELOW) return PowerBatteryStateCritical;
        break;
    case PowerBatteryStateCritical:
        if(voltage_mv > POWER_NORMAL_ABOVE) return PowerBatteryStateNormal;
        if(voltage_mv >= POWER_LOW_FROM_CRITICAL_LOWEST) return PowerBatteryStateLow;
        break;
    }
    return state;
}

const char* power_battery_state_name(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateNormal: return "Normal";
    case PowerBatteryStateLow: return "Low";
    case PowerBatteryStateCritical: return "Critical";
    }
    return "Unknown";
}

// Both event tables are indexed by PowerBatteryState, so their order must follow the values of
// that enum.
static const PowerEventType power_state_start[] = {
    PowerEventBatteryNormalStart, PowerEventBatteryLowStart, PowerEventBatteryCriticalStart};
static const PowerEventType power_state_stop[] = {
    PowerEventBatteryNormalStop, PowerEventBatteryLowStop, PowerEventBatteryCriticalStop};

// Publishes nothing while the state holds. On a change the stop event of the old state goes out
// before the start event of the new one, and battery_state is replaced between the two.
void power_battery_state_update(Power* power, float voltage_mv, bool is_charging) {
    PowerBatteryState next = power_battery_state_next(power->battery_state, voltage_mv, is_charging);
    if(next == power->battery_state) return;
    MAVO_LOG_D(TAG, "Battery state transition: %s -> %s", power_battery_state_name(power->battery_state),
               power_battery_state_name(next));
    power_publish(power, power_state_stop[power->battery_state]);
    power->battery_state = next;
    power_publish(power, power_state_start[next]);
}
