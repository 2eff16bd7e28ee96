#pragma once

// USB Power Delivery message layout as the source sees it: headers, power data objects, requests,
// and their text for the trace.

#include <cstdint>
#include <string>
#include <vector>

namespace pd_source {

struct Header {
    uint8_t type = 0;
    bool data_role_dfp = false;
    uint8_t revision = 2;
    bool power_role_source = false;
    uint8_t id = 0;
    uint8_t objects = 0;
    bool extended = false;
};

uint16_t header_pack(const Header& header);
Header header_unpack(uint16_t raw);

// Control types.
constexpr uint8_t kGoodCrc = 1, kAccept = 3, kReject = 4, kPing = 5, kPsRdy = 6, kGetSinkCap = 8, kWait = 12,
                  kNotSupported = 16;
// Data types.
constexpr uint8_t kSourceCapabilities = 1, kRequest = 2, kSinkCapabilities = 4, kVendorDefined = 15;

// Power data objects.
uint32_t fixed_pdo(uint32_t millivolts, uint32_t milliamps);
uint32_t pps_apdo(uint32_t min_mv, uint32_t max_mv, uint32_t milliamps);
uint32_t battery_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t milliwatts);
std::string pdo_text(uint32_t pdo);

std::vector<uint8_t> message_bytes(const Header& header, const std::vector<uint32_t>& objects);
// "Source_Capabilities id=1 [...]" and so on; `from_source` picks the names of data types.
std::string message_text(const std::vector<uint8_t>& bytes);

}  // namespace pd_source
