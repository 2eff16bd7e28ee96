/*
 * Converts Power Delivery headers, power objects and whole messages between fields and wire bits,
 * and words them for the trace. message_bytes packs a header and appends the objects in
 * little-endian order; message_text takes such bytes apart again, even when they are cut short.
 * The functions keep no state.
 */
#include "platform/devices/pd_source/pd_wire.h"

#include <cstdio>

namespace pd_source {

// Masks keep each number inside its field, so an object count of 8 would be packed as 0.
// Source_Capabilities with three objects, id 0, revision 2 and both role bits set gives 0x31A1.
uint16_t header_pack(const Header& h) {
    return uint16_t((h.type & 0x1F) | (h.data_role_dfp << 5) | ((h.revision & 3) << 6) | (h.power_role_source << 8) |
                    ((h.id & 7) << 9) | ((h.objects & 7) << 12) | (h.extended << 15));
}

Header header_unpack(uint16_t raw) {
    Header h;
    h.type = raw & 0x1F;
    h.data_role_dfp = (raw >> 5) & 1;
    h.revision = (raw >> 6) & 3;
    h.power_role_source = (raw >> 8) & 1;
    h.id = (raw >> 9) & 7;
    h.objects = (raw >> 12) & 7;
    h.extended = (raw >> 15) & 1;
    return h;
}

// Units are 50 mV and 10 mA, and remainders are dropped: 9000 mV and 2000 mA become 180 and 200,
// or 0x0002D0C8. Values are not masked, so one too large spills into higher bits.
uint32_t fixed_pdo(uint32_t millivolts, uint32_t milliamps) {
    return ((millivolts / 50) << 10) | (milliamps / 10);
}

// Limits are in 100 mV and current in 50 mA units: 3300 to 11000 mV at 3000 mA become 33, 110 and
// 60, or 0xC0DC213C.
uint32_t pps_apdo(uint32_t min_mv, uint32_t max_mv, uint32_t milliamps) {
    return (3u << 30) | ((max_mv / 100) << 17) | ((min_mv / 100) << 8) | (milliamps / 50);
}

// Type 1, with power in 250 mW units. pdo_text shows it as raw hex.
uint32_t battery_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t milliwatts) {
    return (1u << 30) | ((max_mv / 50) << 20) | ((min_mv / 50) << 10) | (milliwatts / 250);
}

std::string pdo_text(uint32_t pdo) {
    char text[64];
    unsigned type = pdo >> 30;
    if(type == 0) {
        snprintf(text, sizeof(text), "fixed %.2fV %.2fA", ((pdo >> 10) & 0x3FF) * 0.05, (pdo & 0x3FF) * 0.01);
    } else if(type == 3 && ((pdo >> 28) & 3) == 0) {
        snprintf(text, sizeof(text), "PPS %.1f-%.1fV %.2fA", ((pdo >> 8) & 0xFF) * 0.1, ((pdo >> 17) & 0xFF) * 0.1,
                 (pdo & 0x7F) * 0.05);
    } else {
        snprintf(text, sizeof(text), "type %u 0x%08X", type, pdo);
    }
    return text;
}

std::vector<uint8_t> message_bytes(const Header& header, const std::vector<uint32_t>& objects) {
    uint16_t raw = header_pack(header);
    std::vector<uint8_t> bytes = {uint8_t(raw), uint8_t(raw >> 8)};
    for(uint32_t object : objects) {
        for(int i = 0; i < 4; i++) bytes.push_back(uint8_t(object >> (8 * i)));
    }
    return bytes;
}

namespace {

const char* control_name(uint8_t type) {
    switch(type) {
    case 1: return "GoodCRC";
    case 2: return "GotoMin";
    case 3: return "Accept";
    case 4: return "Reject";
    case 5: return "Ping";
    case 6: return "PS_RDY";
    case 7: return "Get_Source_Cap";
    case 8: return "Get_Sink_Cap";
    case 12: return "Wait";
    case 13: return "Soft_Reset";
    case 16: return "Not_Supported";
    }
    return "Control";
}

const char* data_name(uint8_t type) {
    switch(type) {
    case 1: return "Source_Capabilities";
    case 2: return "Request";
    case 4: return "Sink_Capabilities";
    case 15: return "Vendor_Defined";
    }
    return "Data";
}

}  // namespace

std::string message_text(const std::vector<uint8_t>& bytes) {
    if(bytes.size() < 2) return "(runt)";
    Header h = header_unpack(uint16_t(bytes[0] | bytes[1] << 8));
    char text[96];
    if(h.extended) {
        snprintf(text, sizeof(text), "Extended type %u id=%u", h.type, h.id);
        return text;
    }
    // The object count picks the table: type 4 is Reject without objects and Sink_Capabilities
    // with them.
    snprintf(text, sizeof(text), "%s id=%u", h.objects ? data_name(h.type) : control_name(h.type), h.id);
    std::string out = text;
    if(!h.objects) return out;
    out += " [";
    // Stops at the header's count or at the last complete object, whichever comes first: a message
    // cut to 10 bytes whose header says three shows two.
    for(unsigned i = 0; i < h.objects && 2 + 4 * i + 3 < bytes.size(); i++) {
        uint32_t o = uint32_t(bytes[2 + 4 * i]) | uint32_t(bytes[3 + 4 * i]) << 8 | uint32_t(bytes[4 + 4 * i]) << 16 |
                     uint32_t(bytes[5 + 4 * i]) << 24;
        if(i) out += ", ";
        // A Request's object picks an offer and is not one itself, so pdo_text would misread it.
        if(h.type == kRequest) {
            unsigned position = o >> 28;
            snprintf(text, sizeof(text), "pos %u raw 0x%08X", position, o);
        } else {
            snprintf(text, sizeof(text), "%s", pdo_text(o).c_str());
        }
        out += text;
    }
    return out + "]";
}

}  // namespace pd_source
