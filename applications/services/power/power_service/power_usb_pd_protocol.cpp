// Messages from the source, the capabilities it offers and the requests the sink makes.

#include <string.h>

#include "applications/services/power/power_service/power_usb_pd_i.h"
#include "lib/mavo/core/check.h"

#define PD_FIXED_CURRENT_CAP 300
#define PD_PPS_CURRENT_CAP 60
#define PD_CURRENT_CAPPED_MA 3000
#define PD_REQUEST_NO_USB_SUSPEND (1u << 24)
#define PD_REQUEST_USB_DATA (1u << 25)
#define PD_REQUEST_POSITION_POS 28

// 5 V and 9 V at 3 A, USB communications capable.
static const uint32_t pd_sink_caps[] = {0x0401912Cu, 0x0402D12Cu};

// memcpy moves the bits, because reading the struct through a uint16_t pointer would break the
// aliasing rules.
static uint16_t pd_header_pack(PdHeaderSop0 header) {
    uint16_t raw;
    memcpy(&raw, &header, sizeof(raw));
    return raw;
}

static PdHeaderSop0 pd_header_unpack(const uint8_t* data) {
    uint16_t raw = (uint16_t)(data[0] | (data[1] << 8));
    PdHeaderSop0 header;
    memcpy(&header, &raw, sizeof(raw));
    return header;
}

static void pd_put32(uint8_t* data, uint32_t value) {
    for(int i = 0; i < 4; i++) data[i] = (uint8_t)(value >> (8 * i));
}

static uint32_t pd_get32(const uint8_t* data) {
    return (uint32_t)data[0] | ((uint32_t)data[1] << 8) | ((uint32_t)data[2] << 16) | ((uint32_t)data[3] << 24);
}

// A message of the sink: header with our roles and counters, then the objects.
static void pd_send(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    // tx_buf is shared by all outgoing messages, so the semaphore has to be taken before the first
    // write; otherwise a message still being sent could be overwritten.
    mavo_check(mavo_semaphore_acquire(pd->tx_idle_sem, MavoWaitForever) == MavoStatusOk);
    PdHeaderSop0 header = {};
    header.msg_type = type;
    header.data_role = 0;  // UFP
    header.revision = pd->src_rev_id;
    header.power_role = 0;  // sink
    // Not advanced here: pd_on_control steps the number when GoodCRC confirms the message.
    header.msg_id = pd->tx_msg_id;
    header.nb_objects = count;
    uint16_t raw = pd_header_pack(header);
    pd->tx_buf[0] = (uint8_t)raw;
    pd->tx_buf[1] = (uint8_t)(raw >> 8);
    for(uint8_t i = 0; i < count; i++) pd_put32(&pd->tx_buf[2 + 4 * i], objects[i]);
    // Two header bytes and four per object: a request with one object is 6 bytes, the two sink
    // capabilities 10.
    pd->tx_len = 2u + 4u * count;
    pd->tx_ord_set = PD_TX_ORDSET_SOP;
    power_usb_pd_phy_transmit(pd);
}

// Not_Supported came with revision 3.0, so a source on an older revision gets Reject.
static void pd_send_not_supported(PowerUsbPd* pd) {
    pd_send(pd, pd->src_rev_id == PD_REVISION_3_0 ? PdMsgNotSupported : PdMsgReject, NULL, 0);
}

// True means that the message had objects, even if none was of a kind that is kept and the list is
// now empty.
bool power_usb_pd_store_caps(PowerUsbPd* pd, const uint32_t* objects, uint8_t count) {
    if(count == 0) return false;
    mavo_check(mavo_mutex_acquire(pd->cap_mutex, MavoWaitForever) == MavoStatusOk);
    uint8_t stored = 0;
    for(uint8_t p = 1; p <= count && stored < POWER_PD_CAP_MAX; p++) {
        uint32_t pdo = objects[p - 1];
        uint32_t type = pdo >> 30;
        PowerPdCap* cap = &pd->caps.cap[stored];
        if(type == PD_PDO_TYPE_FIXED) {
            uint32_t current = pdo & 0x3FF;
            cap->is_fixed = true;
            cap->voltage_min = cap->voltage_max = ((pdo >> 10) & 0x3FF) * 50;
            // Currents come in 10 mA units: 150 gives 1500 mA, while 500 exceeds the cap of 300
            // and is stored as 3000 mA.
            cap->current_max = current > PD_FIXED_CURRENT_CAP ? PD_CURRENT_CAPPED_MA : current * 10;
        } else if(type == PD_PDO_TYPE_AUGMENTED && ((pdo >> 28) & 3) == PD_APDO_TYPE_PPS) {
            uint32_t current = pdo & 0x7F;
            cap->is_fixed = false;
            cap->voltage_min = ((pdo >> 8) & 0xFF) * 100;
            cap->voltage_max = ((pdo >> 17) & 0xFF) * 100;
            cap->current_max = current > PD_PPS_CURRENT_CAP ? PD_CURRENT_CAPPED_MA : current * 50;
        } else {
            // stored does not move, so the next kept object takes this slot. With a fixed, a
            // skipped and a PPS object, slots 0 and 1 hold pdo_id 1 and 3, the positions a request
            // must name.
            continue;
        }
        cap->pdo_id = p;
        stored++;
    }
    pd->caps.cap_number = stored;
    mavo_check(mavo_mutex_release(pd->cap_mutex) == MavoStatusOk);
    return true;
}

void power_usb_pd_send_request(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    mavo_check(mavo_mutex_acquire(pd->cap_mutex, MavoWaitForever) == MavoStatusOk);
    const PowerPdCap* chosen = NULL;
    for(uint8_t i = 0; i < pd->caps.cap_number; i++) {
        const PowerPdCap* cap = &pd->caps.cap[i];
        // A fixed supply must match the voltage exactly; of several matches the last wins. A
        // current_ma of 0 accepts any current.
        if(cap->is_fixed && cap->voltage_max == voltage_mv && cap->current_max >= current_ma) chosen = cap;
    }
    if(!chosen) {
        for(uint8_t i = 0; i < pd->caps.cap_number; i++) {
            const PowerPdCap* cap = &pd->caps.cap[i];
            if(!cap->is_fixed && cap->voltage_min <= voltage_mv && cap->voltage_max >= voltage_mv &&
               cap->current_max >= current_ma)
                chosen = cap;
        }
    }
    // Copied while the mutex is held, since new capabilities may overwrite the entry after the
    // release. From here on chosen is only tested for NULL.
    PowerPdCap cap = {};
    if(chosen) cap = *chosen;
    mavo_check(mavo_mutex_release(pd->cap_mutex) == MavoStatusOk);
    if(!chosen) return;

    // Zero asks for all the current of the offer. It is resolved before req_current is set, so
    // that PsRdy reports a real figure.
    if(current_ma == 0) current_ma = cap.current_max;
    pd->req_voltage = voltage_mv;
    pd->req_current = current_ma;
    pd->req_cap_id = cap.pdo_id;

    uint32_t request = ((uint32_t)cap.pdo_id << PD_REQUEST_POSITION_POS) | PD_REQUEST_USB_DATA | PD_REQUEST_NO_USB_SUSPEND;
    if(cap.is_fixed) {
        MAVO_LOG_D(PD_TAG, "Request fixed cap %u", (unsigned)cap.pdo_id);
        mavo_check(mavo_timer_stop(pd->pps_keep_alive_timer) == MavoStatusOk);
        // Cleared so that the PsRdy answering this request is reported and not swallowed as a
        // renewal.
        pd->pps_keep_alive = false;
        // Operating and maximum current, both in 10 mA steps: 3000 mA gives 300 in each field.
        uint32_t current = (current_ma / 10) & 0x3FF;
        request |= current | (current << 10);
        pd_send(pd, PdMsgRequest, &request, 1);
    } else {
        MAVO_LOG_D(PD_TAG, "Request PPS cap %u", (unsigned)cap.pdo_id);
        // Steps of 50 mA and 20 mV, rounded down: 9000 mV at 3000 mA gives 450 and 60.
        request |= ((current_ma / 50) & 0x7F) | (((voltage_mv / 20) & 0xFFF) << 9);
        pd_send(pd, PdMsgRequest, &request, 1);
        // A source drops a PPS contract when requests stop arriving, so the timer is started again
        // after this one.
        mavo_check(mavo_timer_start(pd->pps_keep_alive_timer, PD_PPS_KEEP_ALIVE_INTERVAL) == MavoStatusOk);
    }
}

static void pd_on_control(PowerUsbPd* pd, uint8_t type) {
    switch(type) {
    case PdMsgGoodCrc: pd->tx_msg_id = (uint8_t)((pd->tx_msg_id + 1) & 7); break;
    case PdMsgAccept:
        mavo_check(mavo_mutex_acquire(pd->cap_mutex, MavoWaitForever) == MavoStatusOk);
        // The requested capability becomes the current one only when the source accepts it; until
        // then the old id stays.
        pd->caps.cap_id_current = pd->req_cap_id;
        mavo_check(mavo_mutex_release(pd->cap_mutex) == MavoStatusOk);
        break;
    case PdMsgPsRdy:
        if(pd->pps_keep_alive) {
            pd->pps_keep_alive = false;
        } else {
            power_usb_pd_report(pd->req_voltage, pd->req_current);
        }
        break;
    case PdMsgGetSinkCap: pd_send(pd, PdMsgSinkCaps, pd_sink_caps, MAVO_ARRAY_SIZE(pd_sink_caps)); break;
    default:
        pd_send_not_supported(pd);
        MAVO_LOG_W(PD_TAG, "Unsupported control msg %u", (unsigned)type);
    }
}

void power_usb_pd_parse(PowerUsbPd* pd, const uint8_t* data) {
    PdHeaderSop0 header = pd_header_unpack(data);
    // This sink sends both role bits as 0 (see pd_send), so only messages from a source that is
    // also the data host pass.
    if(!header.power_role || !header.data_role) return;
    if(header.extended) {
        pd_send_not_supported(pd);
        MAVO_LOG_W(PD_TAG, "Unsupported ext msg %u", (unsigned)header.msg_type);
        return;
    }
    // Has to be settled before the type is read: type 1 is GoodCRC without objects but
    // Source_Capabilities with them.
    if(header.nb_objects == 0) {
        pd_on_control(pd, header.msg_type);
        return;
    }
    if(header.msg_type == PdMsgSourceCaps) {
        uint32_t objects[POWER_PD_CAP_MAX];
        for(uint8_t i = 0; i < header.nb_objects; i++) objects[i] = pd_get32(&data[2 + 4 * i]);
        if(power_usb_pd_store_caps(pd, objects, header.nb_objects)) {
            power_usb_pd_request_power(pd, PD_REQUEST_DEFAULT_MV, 0);
        }
        return;
    }
    pd_send_not_supported(pd);
    MAVO_LOG_W(PD_TAG, "Unsupported data msg %u", (unsigned)header.msg_type);
}
