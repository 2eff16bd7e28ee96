// Client side: each call posts a message and, where the caller needs the outcome, waits on the
// message's event flag until the service thread has handled it.

#include "applications/services/power/power_service/power_i.h"
#include "lib/mavo/core/check.h"

// Each call makes its own event flag and frees it after the wait. The handler must set
// POWER_LOCK_DONE as its last use of the message, because the flag and the caller's data may be
// gone right after. Never call this on the service thread: it would wait for work that only it can
// do.
static void power_send_locked(Power* power, PowerMessage* msg) {
    mavo_check(power);
    msg->lock = mavo_event_flag_alloc();
    mavo_check(mavo_message_queue_put(power->message_queue, msg, MavoWaitForever) == MavoStatusOk);
    // The wait has no timeout because messages carry pointers into the caller's stack; returning
    // early would let the service write to a dead frame.
    mavo_event_flag_wait(msg->lock, POWER_LOCK_DONE, MavoFlagWaitAny, MavoWaitForever);
    mavo_event_flag_free(msg->lock);
}

bool power_is_battery_ready(Power* power) {
    bool ready = false;
    PowerMessage msg = {.type = PowerMessageTypeIsBatteryReady, .lock = NULL, .param_bool = &ready};
    power_send_locked(power, &msg);
    return ready;
}

// The message has no place for a result, so true means only that the service has handled the
// request.
bool power_off(Power* power) {
    PowerMessage msg = {.type = PowerMessageTypeOff, .lock = NULL, .param_bool = NULL};
    power_send_locked(power, &msg);
    return true;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage msg = {.type = PowerMessageTypeReboot, .lock = NULL, .reboot_mode = mode};
    power_send_locked(power, &msg);
}

bool power_is_usb_connected(Power* power) {
    bool connected = false;
    PowerMessage msg = {.type = PowerMessageTypeIsUsbConnected, .lock = NULL, .param_bool = &connected};
    power_send_locked(power, &msg);
    return connected;
}

void power_charge_enable(Power* power, bool enable) {
    // Points at the parameter itself, which stays alive because the send blocks.
    PowerMessage msg = {.type = PowerMessageTypeChargeEnable, .lock = NULL, .param_bool = &enable};
    power_send_locked(power, &msg);
}

void power_set_charge_current(Power* power, uint32_t current_ma) {
    int32_t current = (int32_t)current_ma;
    PowerMessage msg = {.type = PowerMessageTypeSetChargeCurrent, .lock = NULL, .param_int = &current};
    power_send_locked(power, &msg);
}

// The service thread fills info between its other handlers, so the copy cannot mix two updates.
// The buffer must stay valid until the call returns.
void power_get_info(Power* power, PowerInfo* info) {
    PowerMessage msg = {.type = PowerMessageTypeGetInfo, .lock = NULL, .power_info = info};
    power_send_locked(power, &msg);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    PowerMessage msg = {.type = PowerMessageTypePdGetInfo, .lock = NULL, .pd_info = info};
    power_send_locked(power, &msg);
}

void power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    // Only the voltage is requested; the current field stays 0.
    PowerMessage msg = {.type = PowerMessageTypePdRequest, .lock = NULL, .pd_mode = {voltage_mv, 0}};
    power_send_locked(power, &msg);
}

MavoPubSub* power_get_pubsub(Power* power) {
    mavo_check(power);
    // Needs no message: power_alloc sets the pointer before the record is published to clients.
    return power->event_pubsub;
}

// Carries no lock and returns once the message is queued, so the caller does not wait for the
// service to handle it. The values travel inside the message, not as pointers, since this frame
// may be gone by then.
void power_on_usb_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    mavo_check(power);
    PowerMessage msg = {.type = PowerMessageTypeUsbPdUpdate, .lock = NULL, .pd_mode = {voltage, current}};
    mavo_check(mavo_message_queue_put(power->message_queue, &msg, MavoWaitForever) == MavoStatusOk);
}
