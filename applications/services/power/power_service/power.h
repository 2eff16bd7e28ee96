#pragma once

// The power service: owns the charger and the USB Power Delivery sink, tracks the battery and
// publishes power events. Clients talk to it through the record "power".

#include <stdbool.h>
#include <stdint.h>

#include "lib/drivers/bq25798/bq25798.h"
#include "lib/mavo/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

typedef struct {
    PowerEventType type;
} PowerEvent;

typedef enum {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;  // percent
    int32_t current_battery;  // mA, positive while charging
    uint32_t current_usb;  // mA
    float voltage_battery;  // mV
    float voltage_usb;  // mV
    float temperature_charger;  // degrees Celsius
    float temperature_battery;  // thermistor reading, percent
    uint32_t charge_ilim_usb;  // mA
    uint32_t charge_ilim_battery;  // mA
    struct {
        Bq25798ChargerStatus charger_status;
        Bq25798ChargerFault charger_fault;
    } debug;
} PowerInfo;

#define POWER_PD_CAP_MAX 7

typedef struct {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA
    uint8_t pdo_id;  // 1-based position in the source's message
    bool is_fixed;
} PowerPdCap;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id;
    uint32_t voltage_set;  // mV
    uint32_t current_max;  // mA
    uint32_t passive_mode_current;  // mA
    PowerPdCap cap[POWER_PD_CAP_MAX];
} PowerPdInfo;

// Thread entry of the service.
int32_t power_srv_app(void* p);

bool power_is_battery_ready(Power* power);
bool power_off(Power* power);
void power_reboot(Power* power, PowerRebootMode mode);
bool power_is_usb_connected(Power* power);
void power_charge_enable(Power* power, bool enable);
void power_set_charge_current(Power* power, uint32_t current_ma);
void power_get_info(Power* power, PowerInfo* info);
void power_get_pd_info(Power* power, PowerPdInfo* info);
void power_set_pd_mode(Power* power, uint32_t voltage_mv);
MavoPubSub* power_get_pubsub(Power* power);

// From the USB Power Delivery sink: a contract (or the passive current) is in force.
void power_on_usb_pd_update(Power* power, uint32_t voltage, uint32_t current);

// The state's text: "Normal", "Low", "Critical", or "Unknown".
const char* power_battery_state_name(PowerBatteryState state);

#ifdef __cplusplus
}
#endif
