// The sink's life cycle: attach and detach, hard resets and the passive fallback, and the queue
// through which everything reaches the power service's thread.

#include <stdlib.h>

#include "applications/services/power/power_service/power_i.h"
#include "applications/services/power/power_service/power_usb_pd_i.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/record.h"

// Drives the USB PD sink as a set of events handled one at a time on the power service's thread.
// Callers, timers and the interrupt put a PdMessage in the queue, and power_usb_pd_msg_handler
// picks the step for it. The start event must come first: it brings up the hardware and reads the
// Type-C lines. From then on a change of line resets the protocol state and reports the passive
// current, while repeated hard resets end in a fallback to passive mode. The capabilities are
// guarded by cap_mutex because other threads may copy them.
static void power_usb_pd_post(PowerUsbPd* pd, const PdMessage* msg) {
    mavo_check(mavo_message_queue_put(pd->message_queue, msg, MavoWaitForever) == MavoStatusOk);
}

// Timer callbacks run on the timer task: they only post.
static void power_usb_pd_cc_poll_callback(void* context) {
    PdMessage msg = {.event = PdEventIdCCPoll};
    // The timer task must not block, so a full queue drops this poll; the periodic timer posts
    // another one.
    mavo_message_queue_put(((PowerUsbPd*)context)->message_queue, &msg, 0);
}

static void power_usb_pd_keep_alive_callback(void* context) {
    PdMessage msg = {.event = PdEventIdPpsKeepAlive};
    mavo_message_queue_put(((PowerUsbPd*)context)->message_queue, &msg, 0);
}

// Creates the queue, timers and locks but leaves the hardware alone until the start event is
// handled.
PowerUsbPd* power_usb_pd_alloc(MavoMessageQueue** pd_queue) {
    mavo_check(pd_queue);
    PowerUsbPd* pd = (PowerUsbPd*)malloc(sizeof(PowerUsbPd));
    pd->message_queue = mavo_message_queue_alloc(PD_QUEUE_SIZE, sizeof(PdMessage));
    pd->cc_poll_timer = mavo_timer_alloc(power_usb_pd_cc_poll_callback, MavoTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = mavo_timer_alloc(power_usb_pd_keep_alive_callback, MavoTimerTypeOnce, pd);
    // Starts with its one token available, which means the transmitter is idle.
    pd->tx_idle_sem = mavo_semaphore_alloc(1, 1);
    pd->cap_mutex = mavo_mutex_alloc(MavoMutexTypeNormal);
    pd->started = false;
    *pd_queue = pd->message_queue;
    return pd;
}

// Just posts, so the hardware is set up on the service thread, ahead of requests queued later.
void power_usb_pd_start(PowerUsbPd* pd) {
    mavo_check(pd);
    PdMessage msg = {.event = PdEventIdStart};
    power_usb_pd_post(pd, &msg);
}

// Returns once the request is queued, not when the source has agreed. It waits if the queue is
// full.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    mavo_check(pd);
    PdMessage msg = {.event = PdEventIdRequest};
    msg.request_power.voltage_mv = voltage_mv;
    msg.request_power.current_ma = current_ma;
    power_usb_pd_post(pd, &msg);
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    mavo_check(pd);
    mavo_check(caps);
    // The lock keeps the count, the current position and the list consistent with each other in
    // the copy.
    mavo_check(mavo_mutex_acquire(pd->cap_mutex, MavoWaitForever) == MavoStatusOk);
    *caps = pd->caps;
    mavo_check(mavo_mutex_release(pd->cap_mutex) == MavoStatusOk);
}

// Looks the service up by its record, as PowerUsbPd holds no pointer to its owner.
void power_usb_pd_report(uint32_t voltage_mv, uint32_t current_ma) {
    Power* power = (Power*)mavo_record_open(RECORD_POWER);
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    mavo_record_close(RECORD_POWER);
}

// Maps the level a source advertises on CC to mA: 3 gives 3000, 2 gives 1500, and 1 or 0 gives
// 500.
static uint32_t power_usb_pd_passive_current(uint8_t level) {
    if(level == PdCClineLevel3000ma) return PdCClineCurrent3000ma;
    if(level == PdCClineLevel1500ma) return PdCClineCurrent1500ma;
    return PdCClineCurrentUsb500ma;
}

static void power_usb_pd_caps_reset(PowerUsbPd* pd, uint8_t line, uint32_t passive_current) {
    mavo_check(mavo_mutex_acquire(pd->cap_mutex, MavoWaitForever) == MavoStatusOk);
    pd->caps.cc_line = line;
    pd->caps.passive_mode_current = passive_current;
    // A count of 0 is enough to void the list; the old entries stay in memory.
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    mavo_check(mavo_mutex_release(pd->cap_mutex) == MavoStatusOk);
}

static void power_usb_pd_cc_line_change(PowerUsbPd* pd, uint8_t line, uint8_t level) {
    uint32_t passive_current = PdCClineCurrentUsb500ma;
    if(line) {
        power_usb_pd_phy_line_on(pd, line);
        pd->tx_msg_id = 0;
        pd->src_rev_id = PD_REVISION_3_0;
        passive_current = power_usb_pd_passive_current(level);
    } else {
        power_usb_pd_phy_line_off(pd);
    }
    // The list is emptied before the report, so the service finds no stale capabilities when it
    // fetches them.
    power_usb_pd_caps_reset(pd, line, passive_current);
    // Detaching is reported as well, as 5000 mV and 500 mA, which brings the input limit back
    // down.
    power_usb_pd_report(PD_REQUEST_DEFAULT_MV, passive_current);
}

// The attached line: the only one with a non-zero state.
static uint8_t power_usb_pd_line_of(uint8_t cc1, uint8_t cc2, uint8_t* level) {
    // Both lines active counts as no attachment, just like both idle.
    if(cc2 && !cc1) {
        *level = cc2;
        return 2;
    }
    if(cc1 && !cc2) {
        *level = cc1;
        return 1;
    }
    *level = 0;
    return 0;
}

// Turns PD reception off but keeps cc_line, so the sink stays passive until the line changes. The
// current then follows the level on CC, for example 1500 mA for level 2.
static void power_usb_pd_fallback(PowerUsbPd* pd) {
    power_usb_pd_phy_line_off(pd);
    uint32_t passive_current = power_usb_pd_passive_current(pd->cc_line_level);
    power_usb_pd_caps_reset(pd, pd->cc_line, passive_current);
    power_usb_pd_report(PD_REQUEST_DEFAULT_MV, passive_current);
}

static void power_usb_pd_on_start(PowerUsbPd* pd) {
    // A second start event would allocate the DMA channels again, so it fails here.
    mavo_check(!pd->started);
    power_usb_pd_phy_init(pd);

    // A cable that is already plugged in causes no later change, so the lines are read once
    // directly.
    uint8_t states = power_usb_pd_phy_cc_states();
    uint8_t level = 0;
    uint8_t line = power_usb_pd_line_of(states & 3, (states >> 2) & 3, &level);
    pd->cc_line = line;
    pd->cc_line_level = level;
    // The interrupt compares against this value and posts only states that differ from it.
    pd->cc_irq_last = states;
    power_usb_pd_cc_line_change(pd, line, level);
    if(line) {
        // A source attached before the start may still hold an old contract; the hard reset makes
        // it begin again and send its capabilities.
        power_usb_pd_phy_send_hard_reset();
        power_usb_pd_phy_receiver_enable();
    }

    // The poll timer arms the detectors again at every interval.
    power_usb_pd_phy_pause_detectors();
    mavo_check(mavo_timer_start(pd->cc_poll_timer, PD_CC_POLL_INTERVAL) == MavoStatusOk);
    pd->req_voltage = PD_REQUEST_DEFAULT_MV;
    pd->req_current = 0;
    pd->started = true;
}

static void power_usb_pd_on_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t level = 0;
    uint8_t line = power_usb_pd_line_of(cc1, cc2, &level);
    // A new level on the same line ends here; only a change of line restarts the sink.
    if(line == pd->cc_line) return;
    pd->cc_line = line;
    pd->cc_line_level = level;
    MAVO_LOG_D(PD_TAG, "CC change line:%u level:%u", (unsigned)line, (unsigned)level);
    pd->pps_keep_alive = false;
    pd->hrst_count = 0;
    pd->req_voltage = PD_REQUEST_DEFAULT_MV;
    pd->req_current = 0;
    power_usb_pd_cc_line_change(pd, line, level);
    if(line) power_usb_pd_phy_receiver_enable();
}

// Voids the contract but leaves the capability list in place. Two resets are tolerated; the third
// exceeds PD_HARD_RESETS_BEFORE_FALLBACK, switches to passive mode and zeroes the count. A change
// of line zeroes it too.
static void power_usb_pd_on_hard_reset(PowerUsbPd* pd) {
    pd->req_voltage = PD_REQUEST_DEFAULT_MV;
    pd->req_current = 0;
    pd->pps_keep_alive = false;
    mavo_check(mavo_timer_stop(pd->pps_keep_alive_timer) == MavoStatusOk);
    mavo_check(mavo_mutex_acquire(pd->cap_mutex, MavoWaitForever) == MavoStatusOk);
    pd->caps.cap_id_current = 0;
    mavo_check(mavo_mutex_release(pd->cap_mutex) == MavoStatusOk);
    MAVO_LOG_W(PD_TAG, "HRST");
    pd->hrst_count++;
    if(pd->hrst_count > PD_HARD_RESETS_BEFORE_FALLBACK) {
        pd->hrst_count = 0;
        power_usb_pd_fallback(pd);
        MAVO_LOG_W(PD_TAG, "Fallback to passive mode");
    }
}

void power_usb_pd_msg_handler(MavoEventLoopObject* object, void* context) {
    PowerUsbPd* pd = (PowerUsbPd*)context;
    mavo_check(object == pd->message_queue);
    PdMessage msg;
    mavo_check(mavo_message_queue_get(pd->message_queue, &msg, 0) == MavoStatusOk);

    switch(msg.event) {
    case PdEventIdCCState: power_usb_pd_on_cc_state(pd, msg.cc_state.cc1, msg.cc_state.cc2); break;
    case PdEventIdRxDone:
        // A message may have been queued before a detach; it is no longer of use once the line is
        // gone.
        if(!pd->cc_line) break;
        if(msg.rx_done.ord_set_type != PD_RX_ORDSET_SOP) {
            MAVO_LOG_W(PD_TAG, "Unknown Ordered Set type %u", (unsigned)msg.rx_done.ord_set_type);
            break;
        }
        power_usb_pd_parse(pd, msg.rx_done.data);
        break;
    case PdEventIdRxError: MAVO_LOG_W(PD_TAG, "Rx error"); break;
    case PdEventIdHrst: power_usb_pd_on_hard_reset(pd); break;
    // The interrupt pauses the detectors after each event, so this is what lets the next change be
    // noticed.
    case PdEventIdCCPoll: power_usb_pd_phy_arm_detectors(); break;
    case PdEventIdStart: power_usb_pd_on_start(pd); break;
    case PdEventIdRequest: power_usb_pd_send_request(pd, msg.request_power.voltage_mv, msg.request_power.current_ma); break;
    case PdEventIdPpsKeepAlive:
        // A programmable supply expects to be asked again at intervals, so the last request is
        // repeated with its stored values.
        pd->pps_keep_alive = true;
        power_usb_pd_send_request(pd, pd->req_voltage, pd->req_current);
        break;
    default: mavo_crash();
    }
}
