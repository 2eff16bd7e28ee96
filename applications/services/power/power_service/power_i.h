#pragma once

#include "applications/services/power/power_service/power.h"
#include "applications/services/power/power_service/power_usb_pd.h"
#include "lib/mavo/core/event_flag.h"
#include "lib/mavo/core/event_loop.h"
#include "lib/mavo/core/log.h"
#include "lib/mavo/core/message_queue.h"
#include "lib/mavo/core/semaphore.h"

#define TAG "Power"

#define POWER_MESSAGE_QUEUE_SIZE 4
#define POWER_UPDATE_INTERVAL 1000
#define POWER_INPUT_CURRENT_LIMIT_START 500
#define POWER_CHARGE_CURRENT_LIMIT_START 1500
#define POWER_CHARGE_VOLTAGE_LIMIT 4200
#define POWER_PD_HIGH_VOLTAGE 9000
#define POWER_LOCK_DONE 1u

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    MavoEventFlag* lock;
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int32_t* param_int;
    };
} PowerMessage;

struct Power {
    MavoEventLoop* event_loop;
    MavoMessageQueue* message_queue;
    MavoSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    MavoPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
        bool charger_read_failed;  // the last periodic read failed; logged once per streak
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
};

// Charge in percent from a battery voltage (mV), its current (mA) and whether it charges.
uint8_t power_charge_percent(float voltage_mv, int32_t current_ma, bool is_charging);
// The battery state that follows `state` at the filtered voltage `voltage_mv`.
PowerBatteryState power_battery_state_next(PowerBatteryState state, float voltage_mv, bool is_charging);

void power_publish(Power* power, PowerEventType type);
// Once a second, on the service thread.
void power_update_info(void* context);
void power_battery_state_update(Power* power, float voltage_mv, bool is_charging);
// The charger's interrupt line released the semaphore.
void power_charger_irq_handler(MavoEventLoopObject* object, void* context);
void power_message_handler(MavoEventLoopObject* object, void* context);
