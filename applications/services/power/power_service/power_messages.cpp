// Client requests and the USB Power Delivery sink's reports, on the service thread.

#include <string.h>

#include "applications/services/power/power_service/power_i.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/kernel.h"
#include "targets/main_board/mavo_hal/mavo_hal.h"
#include "targets/main_board/mavo_hal/mavo_hal_cortex.h"
#include "targets/main_board/mavo_hal/mavo_hal_i2c.h"
#include "targets/main_board/mavo_hal/mavo_hal_power.h"

// Serves the power service's message queue, one message per call on the service thread. A request
// either acts on the charger, the sink or the reset logic, or copies service state to a pointer
// supplied by the sender; the sender's event flag is then set so it can go on. Reports from the
// USB PD sink take the same path and end as the charger's input current limit. The limits and
// flags are kept in Power as well as written to the charger.
#define POWER_HARDWARE_RESET_WAIT_MS 100

static void power_charger_switch(Bq25798PowerSwitch mode) {
    mavo_hal_i2c_acquire(&mavo_hal_i2c_handle_1);
    bq25798_power_switch(&mavo_hal_i2c_handle_1, mode);
    mavo_hal_i2c_release(&mavo_hal_i2c_handle_1);
}

// Cases that end in a reset or a jump have no break: should the call return, control would run on
// into the next case. The two 917 modes do return, so their sender still gets its answer.
static void power_reboot_execute(PowerRebootMode mode) {
    switch(mode) {
    case PowerRebootHardware:
        power_charger_switch(Bq25798PowerReset);
        // Leaves the charger time to cut the power. Reaching the crash below means the reset did
        // not take place.
        mavo_delay_ms(POWER_HARDWARE_RESET_WAIT_MS);
        mavo_crash("Should never happen");
    case PowerRebootNormal:
        // The 917 is reset first, because nothing after the controller's own reset would run.
        mavo_hal_power_reset_917(false);
        mavo_hal_power_reset();
    case PowerRebootNormalU5:
        mavo_hal_power_reset();
    case PowerRebootNormal917:
        mavo_hal_power_reset_917(false);
        break;
    case PowerRebootDfuU5:
        mavo_hal_deinit_early();
        mavo_hal_cortex_jump(MavoHalCortexJumpDFU);
    case PowerRebootDfu917:
        mavo_hal_power_reset_917(true);
        break;
    default: mavo_crash();
    }
}

// Stores a new power contract, asks for a higher voltage where one may be had, and passes the
// current on to the charger. The voltage is in mV and the current in mA.
static void power_pd_contract_update(Power* power, uint32_t voltage, uint32_t current) {
    MAVO_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", (double)voltage / 1000.0, (double)current / 1000.0);

    PowerUsbPdCapability caps;
    // Takes a copy at the time the report is handled; the code below works on that copy without
    // holding the sink's mutex.
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    MAVO_LOG_I(TAG, "PD Capabilities: %u (default %.3fA)", (unsigned)caps.cap_number,
               (double)caps.passive_mode_current / 1000.0);
    for(uint8_t i = 0; i < caps.cap_number; i++) {
        const PowerPdCap* cap = &caps.cap[i];
        if(cap->is_fixed) {
            MAVO_LOG_I(TAG, "[%u] fixed %.3fV %.3fA", (unsigned)cap->pdo_id, (double)cap->voltage_max / 1000.0,
                       (double)cap->current_max / 1000.0);
        } else {
            MAVO_LOG_I(TAG, "[%u] PPS %.3f-%.3fV %.3fA", (unsigned)cap->pdo_id, (double)cap->voltage_min / 1000.0,
                       (double)cap->voltage_max / 1000.0, (double)cap->current_max / 1000.0);
        }
    }

    power->pd_info.voltage_set = voltage;
    power->pd_info.current_max = current;
    power->pd_info.cc_line = caps.cc_line;
    power->pd_info.cap_id = caps.cap_id_current;
    power->pd_info.passive_mode_current = caps.passive_mode_current;
    power->pd_info.cap_number = caps.cap_number;
    // Entries past cap_number keep whatever an earlier source left there, so readers must stop at
    // cap_number.
    memcpy(power->pd_info.cap, caps.cap, sizeof(PowerPdCap) * caps.cap_number);

    // A first contract at 5 V with more than one capability leads to a request for 9 V. The report
    // that follows at 9000 no longer matches, so the request is not repeated. A passive source has
    // cap_number 0 and is never asked.
    if(voltage == 5000 && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, POWER_PD_HIGH_VOLTAGE, 0);
    }

    mavo_hal_i2c_acquire(&mavo_hal_i2c_handle_1);
    // Kept in Power too, because power_charger_irq_handler writes it to the charger again when
    // VBUS appears.
    power->input_current_limit = current;
    bq25798_set_input_current_limit(&mavo_hal_i2c_handle_1, power->input_current_limit);
    mavo_hal_i2c_release(&mavo_hal_i2c_handle_1);
}

// Pointers in a message belong to the sender and must stay valid until its lock is set. Which
// union member counts depends on msg.type.
void power_message_handler(MavoEventLoopObject* object, void* context) {
    Power* power = (Power*)context;
    mavo_check(object == power->message_queue);
    PowerMessage msg;
    mavo_check(mavo_message_queue_get(power->message_queue, &msg, 0) == MavoStatusOk);

    switch(msg.type) {
    case PowerMessageTypeOff: power_charger_switch(Bq25798PowerOff); break;
    case PowerMessageTypeReboot: power_reboot_execute(msg.reboot_mode); break;
    case PowerMessageTypeGetInfo:
        // The whole structure is copied on the service thread, so the reply is not mixed with an
        // update made on that thread.
        mavo_check(msg.power_info);
        *msg.power_info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected: *msg.param_bool = power->state.usb_connected; break;
    case PowerMessageTypeIsBatteryReady: *msg.param_bool = power->state.battery_ready; break;
    case PowerMessageTypeChargeEnable:
        // Here param_bool is an input, unlike in the two queries above, where it receives the
        // answer.
        power->charger_enabled = *msg.param_bool;
        mavo_hal_i2c_acquire(&mavo_hal_i2c_handle_1);
        bq25798_charge_enable(&mavo_hal_i2c_handle_1, power->charger_enabled);
        mavo_hal_i2c_release(&mavo_hal_i2c_handle_1);
        break;
    case PowerMessageTypeSetChargeCurrent:
        power->charger_current_limit = (uint32_t)*msg.param_int;
        mavo_hal_i2c_acquire(&mavo_hal_i2c_handle_1);
        bq25798_set_charge_current_limit(&mavo_hal_i2c_handle_1, power->charger_current_limit);
        mavo_hal_i2c_release(&mavo_hal_i2c_handle_1);
        break;
    case PowerMessageTypePdGetInfo:
        mavo_check(msg.pd_info);
        *msg.pd_info = power->pd_info;
        break;
    case PowerMessageTypePdRequest:
        // Without a ready battery or an initialized sink the request is dropped, yet the sender is
        // still released below.
        if(power->state.battery_ready && power->state.pd_initialized) {
            // The 0 asks for the capability's maximum current; pd_mode.current has no effect here.
            power_usb_pd_request_power(power->usb_pd, msg.pd_mode.voltage, 0);
        }
        break;
    case PowerMessageTypeUsbPdUpdate: power_pd_contract_update(power, msg.pd_mode.voltage, msg.pd_mode.current); break;
    default: mavo_crash();
    }

    // Comes last, since a released sender may read its results at once. Messages without a lock
    // have no one waiting.
    if(msg.lock) mavo_event_flag_set(msg.lock, POWER_LOCK_DONE);
}
