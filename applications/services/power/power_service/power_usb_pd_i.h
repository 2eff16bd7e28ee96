/*
 * Holds what the sink's protocol code and its hardware layer share: the queue message, the wire
 * codes of USB PD and the state in PowerUsbPd. Control goes down through the phy functions, and
 * events come back up through the queue. Header fields and type codes must match the USB PD
 * standard, since they are copied to and from the wire as they stand.
 */
#pragma once

#include "applications/services/power/power_service/power_usb_pd.h"
#include "lib/mavo/core/log.h"
#include "lib/mavo/core/mutex.h"
#include "lib/mavo/core/semaphore.h"
#include "lib/mavo/core/timer.h"

#define PD_TAG "UsbPD"

#define PD_QUEUE_SIZE 16
// Enough for the largest unextended message: a 2-byte header and seven 4-byte objects make 30
// bytes.
#define PD_MESSAGE_SIZE 32
#define PD_CC_POLL_INTERVAL 500
#define PD_PPS_KEEP_ALIVE_INTERVAL 10000
#define PD_REQUEST_DEFAULT_MV 5000
// The count must exceed this, so the third hard reset triggers the fallback.
#define PD_HARD_RESETS_BEFORE_FALLBACK 2
// The header codes revision 3.0 as 2, not 3.
#define PD_REVISION_3_0 2

typedef enum {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
} PdEventId;

// These equal the two-bit voltage states the UCPD reports for a sink, so register values are used
// without conversion.
typedef enum {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
} PdCClineLevel;

#define PdCClineCurrentUsb500ma 500
#define PdCClineCurrent1500ma 1500
#define PdCClineCurrent3000ma 3000

// Ordered sets as the UCPD reports them on reception.
#define PD_RX_ORDSET_SOP 0
#define PD_TX_ORDSET_SOP 0x8E318u

// The event tells which union member is valid; events such as a hard reset or a poll carry no
// payload.
typedef struct {
    uint8_t event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[PD_MESSAGE_SIZE];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;

// Control message types.
typedef enum {
    PdMsgGoodCrc = 1,
    PdMsgGotoMin = 2,
    PdMsgAccept = 3,
    PdMsgReject = 4,
    PdMsgPing = 5,
    PdMsgPsRdy = 6,
    PdMsgGetSourceCap = 7,
    PdMsgGetSinkCap = 8,
    PdMsgDrSwap = 9,
    PdMsgPrSwap = 10,
    PdMsgVconnSwap = 11,
    PdMsgWait = 12,
    PdMsgSoftReset = 13,
    PdMsgNotSupported = 16,
    PdMsgGetRevision = 24,
} PdControlMsg;

// Data message types.
typedef enum {
    // These numbers overlap with the control types: 1 is GoodCRC without data objects and source
    // capabilities with them. Check nb_objects before reading msg_type.
    PdMsgSourceCaps = 1,
    PdMsgRequest = 2,
    PdMsgBist = 3,
    PdMsgSinkCaps = 4,
    PdMsgVendor = 15,
} PdDataMsg;

// The fields fill 16 bits from the lowest up, and the low byte travels first. A GoodCRC with
// revision 2 and ID 3 is 1 + (2 << 6) + (3 << 9) = 0x0681, sent as 0x81, 0x06.
typedef struct {
    uint16_t msg_type : 5;
    uint16_t data_role : 1;  // 1: DFP
    uint16_t revision : 2;
    uint16_t power_role : 1;  // 1: source
    uint16_t msg_id : 3;
    uint16_t nb_objects : 3;
    uint16_t extended : 1;
} PdHeaderSop0;

// Value of the top two bits of a power data object; for an augmented one, the next two bits tell
// its kind.
#define PD_PDO_TYPE_FIXED 0
#define PD_PDO_TYPE_AUGMENTED 3
#define PD_APDO_TYPE_PPS 0

// Shared by the service thread and the UCPD interrupt. The interrupt fills rx_msg and also writes
// cc_irq_last, src_rev_id and the tx fields, so changes to these must allow for it.
struct PowerUsbPd {
    MavoMessageQueue* message_queue;
    MavoTimer* cc_poll_timer;
    MavoTimer* pps_keep_alive_timer;
    // Taken before a transmission and released by the interrupt once the message is sent.
    MavoSemaphore* tx_idle_sem;
    MavoMutex* cap_mutex;
    PowerUsbPdCapability caps;
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint32_t rx_dma_ch;
    uint32_t tx_dma_ch;
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t cc_irq_last;
    // DMA writes straight into this message, so the structure must not move while reception is
    // armed.
    PdMessage rx_msg;
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[PD_MESSAGE_SIZE];
    uint32_t tx_len;
    uint32_t tx_ord_set;
    uint8_t tx_msg_id;
    uint8_t src_rev_id;
    uint8_t hrst_count;
    bool started;
    bool pps_keep_alive;
};

// The UCPD and its DMA.
void power_usb_pd_phy_init(PowerUsbPd* pd);
// Both Type-C voltage states now (CC1 in bits 1:0, CC2 in bits 3:2).
uint8_t power_usb_pd_phy_cc_states(void);
// Pausing stops Type-C detection on both lines; arming turns it back on.
void power_usb_pd_phy_pause_detectors(void);
void power_usb_pd_phy_arm_detectors(void);
void power_usb_pd_phy_line_on(PowerUsbPd* pd, uint8_t line);
void power_usb_pd_phy_line_off(PowerUsbPd* pd);
void power_usb_pd_phy_receiver_enable(void);
void power_usb_pd_phy_send_hard_reset(void);
// Sends tx_buf (tx_len bytes) with the SOP ordered set; the caller holds tx_idle_sem.
void power_usb_pd_phy_transmit(PowerUsbPd* pd);

// The protocol, on the power service's thread.
void power_usb_pd_parse(PowerUsbPd* pd, const uint8_t* data);
bool power_usb_pd_store_caps(PowerUsbPd* pd, const uint32_t* objects, uint8_t count);
void power_usb_pd_send_request(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
// Tells the power service what is in force.
void power_usb_pd_report(uint32_t voltage_mv, uint32_t current_ma);
