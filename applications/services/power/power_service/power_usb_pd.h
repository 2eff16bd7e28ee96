#pragma once

// The USB Power Delivery sink on the controller's UCPD: Type-C attach and current advert, the
// source's capabilities, requests for fixed or programmable supplies, the few messages a sink
// answers, hard resets and the passive fallback. It runs on the power service's thread through
// its message queue; the interrupt, the DMA and two software timers only post to that queue.

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/power/power_service/power.h"
#include "lib/mavo/core/event_loop_link.h"
#include "lib/mavo/core/message_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PowerUsbPd PowerUsbPd;

typedef struct {
    uint32_t passive_mode_current;  // mA
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id_current;  // position of the capability in force, 0 for none
    PowerPdCap cap[POWER_PD_CAP_MAX];
} PowerUsbPdCapability;

// Hands back the sink's queue for the owner's loop (handler: power_usb_pd_msg_handler).
PowerUsbPd* power_usb_pd_alloc(MavoMessageQueue** pd_queue);
void power_usb_pd_msg_handler(MavoEventLoopObject* object, void* context);
void power_usb_pd_start(PowerUsbPd* pd);
// A current of 0 asks for the chosen capability's maximum.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);

#ifdef __cplusplus
}
#endif
