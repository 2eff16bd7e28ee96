/*
 * Runs the power service on one thread. power_srv_app builds the Power record, arms the charger
 * interrupt, configures the charger, offers the record to clients and then stays in an event loop.
 * That loop serves client messages, USB PD messages, the charger interrupt and a periodic tick, so
 * its handlers take turns on the shared record. The tick handler, power_update_info, reads the
 * charger over I2C, refreshes the info snapshot and publishes changes as events.
 */
#include <stdlib.h>

#include "applications/services/power/power_service/power_i.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/record.h"
#include "lib/toolbox/dsp.h"
#include "targets/main_board/mavo_hal/mavo_hal_i2c.h"
#include "targets/main_board/mavo_hal/mavo_hal_resources.h"

#define POWER_VOLTAGE_UNFILTERED_BELOW 2500.0f
#define POWER_VOLTAGE_FILTER 0.9f

void power_publish(Power* power, PowerEventType type) {
    // The event lives on this stack frame, so its address is good only until the publish call
    // returns.
    PowerEvent event = {.type = type};
    mavo_pubsub_publish(power->event_pubsub, &event);
}

// Runs in interrupt context: the work happens on the service thread.
static void power_charger_irq_callback(void* context) {
    mavo_check(context);
    mavo_semaphore_release((MavoSemaphore*)context);
}

static Power* power_alloc(void) {
    Power* power = (Power*)malloc(sizeof(Power));
    power->event_loop = mavo_event_loop_alloc();
    // The semaphore holds one count at most and starts empty: interrupts that come before the
    // handler runs merge into a single wakeup.
    power->gpio_semaphore = mavo_semaphore_alloc(1, 0);
    power->message_queue = mavo_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    mavo_event_loop_subscribe_message_queue(power->event_loop, power->message_queue, MavoEventLoopEventIn,
                                            power_message_handler, power);
    power->input_current_limit = POWER_INPUT_CURRENT_LIMIT_START;
    power->charger_current_limit = POWER_CHARGE_CURRENT_LIMIT_START;
    power->charger_enabled = true;
    power->state.battery_ready = false;
    power->info.is_charging = false;
    power->info.charge = 0;

    MavoMessageQueue* pd_queue = NULL;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    // The sink supplies its own queue, and its handler gets the sink as context instead of the
    // Power record. It shares this loop, so it never runs at the same time as the client message
    // handler.
    mavo_event_loop_subscribe_message_queue(power->event_loop, pd_queue, MavoEventLoopEventIn,
                                            power_usb_pd_msg_handler, power->usb_pd);
    mavo_event_loop_tick_set(power->event_loop, POWER_UPDATE_INTERVAL, power_update_info, power);
    power->event_pubsub = mavo_pubsub_alloc();
    return power;
}

static void power_charger_start(Power* power) {
    const MavoHalI2cBusHandle* i2c = &mavo_hal_i2c_handle_1;
    MAVO_LOG_I(TAG, "Initializing charger");
    mavo_hal_i2c_acquire(i2c);
    if(bq25798_init(i2c)) {
        power->state.charger_alive = true;
        MAVO_LOG_I(TAG, "Charger is ready");
        bq25798_reset(i2c);
        bq25798_set_cfg(i2c);
    } else {
        MAVO_LOG_E(TAG, "Charger is absent");
    }

    // Zeroed first, so a read that fails without writing anything counts as no USB and no battery.
    Bq25798ChargerStatus status = {};
    bq25798_get_charger_status(i2c, &status);
    power->state.usb_connected = status.vbus_present;
    // Both outcomes publish here, since there is no earlier state to compare with; later updates
    // publish only when presence changes.
    if(status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        MAVO_LOG_I(TAG, "Battery is present");
    } else {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        MAVO_LOG_I(TAG, "Battery is not present");
    }

    power->state.pd_initialized = false;
    // Zero lies below the unfiltered threshold, so the first update takes its measurement as it
    // is.
    power->info.voltage_battery = 0;
    bq25798_set_charge_current_limit(i2c, power->charger_current_limit);
    bq25798_set_charge_voltage_limit(i2c, POWER_CHARGE_VOLTAGE_LIMIT);
    mavo_hal_i2c_release(i2c);
}

int32_t power_srv_app(void* p) {
    (void)p;
    Power* power = power_alloc();

    MAVO_LOG_I(TAG, "Configuring interrupt source");
    mavo_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore, MavoEventLoopEventIn,
                                        power_charger_irq_handler, power);
    // The semaphore is subscribed before the interrupt is armed, so an edge during charger setup
    // is kept until the loop runs.
    mavo_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    mavo_hal_gpio_add_int_callback(&gpio_bq25798_irq, power_charger_irq_callback, power->gpio_semaphore);

    power_charger_start(power);

    // Created only after the charger setup, so a client that opens the record finds the battery
    // and USB state already filled in.
    mavo_record_create(RECORD_POWER, power);
    MAVO_LOG_I(TAG, "Running event loop");
    mavo_event_loop_run(power->event_loop);
    return 0;
}

// The range test relies on the enumerators from Trickle to Taper being numbered without a gap;
// TopOff is tested on its own.
static bool power_is_charge_stat_charging(uint8_t chg_stat) {
    return (chg_stat >= Bq25798ChargerStatusChargeStatTrickle && chg_stat <= Bq25798ChargerStatusChargeStatTaper) ||
           chg_stat == Bq25798ChargerStatusChargeStatTopOff;
}

// Termination is included so that a battery already full at startup still lets USB PD start.
static bool power_is_charge_stat_main_phase(uint8_t chg_stat) {
    return chg_stat == Bq25798ChargerStatusChargeStatFast || chg_stat == Bq25798ChargerStatusChargeStatTaper ||
           chg_stat == Bq25798ChargerStatusChargeStatTopOff || chg_stat == Bq25798ChargerStatusChargeStatTermination;
}

void power_update_info(void* context) {
    Power* power = (Power*)context;
    const MavoHalI2cBusHandle* i2c = &mavo_hal_i2c_handle_1;
    Bq25798ChargerStatus status;
    Bq25798AdcValues adc;

    // A charger that is absent or stops answering must not halt the device in the middle of an
    // install: the update is skipped and the last known values stay.
    if(!power->state.charger_alive) return;
    mavo_hal_i2c_acquire(i2c);
    // The first failing read skips the rest. status and adc have no initial values, so nothing may
    // use them before the failure return below.
    bool read = bq25798_get_charger_status(i2c, &status) &&
                bq25798_get_charger_fault(i2c, &power->info.debug.charger_fault) &&
                bq25798_get_adc_values(i2c, &adc);
    // Released before the result is examined, so the early return cannot leave the bus held.
    mavo_hal_i2c_release(i2c);
    if(!read) {
        // The flag limits the log to one warning per outage: three failed ticks in a row warn
        // once, and the next good read logs the recovery.
        if(!power->state.charger_read_failed) MAVO_LOG_W(TAG, "Charger read failed, update skipped");
        power->state.charger_read_failed = true;
        return;
    }
    if(power->state.charger_read_failed) MAVO_LOG_I(TAG, "Charger answers again");
    power->state.charger_read_failed = false;
    power->info.debug.charger_status = status;

    if(!power->state.battery_ready && status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        MAVO_LOG_I(TAG, "Battery is ready");
    } else if(power->state.battery_ready && !status.vbat_present_stat) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        MAVO_LOG_I(TAG, "Battery is not present");
    }

    power->state.usb_connected = status.vbus_present;

    float measured = (float)adc.bat_v;
    // The test is on the stored value, not the new one. Starting from 0, a reading of 3700 mV is
    // stored directly; the next reading is then filtered against 3700. Filtering from 0 would make
    // the voltage creep up from far too low.
    if(power->info.voltage_battery < POWER_VOLTAGE_UNFILTERED_BELOW) {
        power->info.voltage_battery = measured;
    } else {
        power->info.voltage_battery = dsp_low_pass(measured, power->info.voltage_battery, POWER_VOLTAGE_FILTER);
    }

    bool is_charging = power_is_charge_stat_charging(status.chg_stat);
    if(is_charging != power->info.is_charging) {
        power->info.is_charging = is_charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }

    uint8_t charge = power_charge_percent(measured, adc.bat_i, is_charging);
    if(charge != power->info.charge) {
        power->info.charge = charge;
        power_publish(power, PowerEventChargeAmountUpdate);
    }

    power->info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    power->info.current_battery = adc.bat_i;
    power->info.current_usb = adc.usb_i;
    power->info.voltage_usb = adc.usb_v;
    power->info.temperature_charger = adc.temp_charger;
    power->info.temperature_battery = adc.temp_bat_pct;

    power->info.charge =
        power_charge_percent((float)(uint32_t)power->info.voltage_battery, adc.bat_i, is_charging);

    // These three come from the service's own settings, not from the charger's registers.
    power->info.charge_ilim_usb = power->input_current_limit;
    power->info.charge_ilim_battery = power->charger_current_limit;
    power->info.charge_enabled = power->charger_enabled;

    if(power_is_charge_stat_main_phase(status.chg_stat) && !power->state.pd_initialized) {
        MAVO_LOG_I(TAG, "Initializing USB PD");
        // Set before the start so that later ticks in a main phase do not start the sink again.
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    // Gets the filtered voltage, so a brief dip under load weighs less in the battery state.
    power_battery_state_update(power, power->info.voltage_battery, is_charging);
}
