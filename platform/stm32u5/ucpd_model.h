#pragma once

// Host side of the USB Type-C / Power Delivery interface: the device on the far end of the cable
// drives the CC lines' voltage states, sends messages and hard resets, and hears what the
// controller sends.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sim/core.h"

namespace stm32u5 {

// Ordered sets by the index RX_ORDSETR reports.
constexpr uint8_t kUcpdOrderedSetSop = 0;
constexpr uint8_t kUcpdOrderedSetHardReset = 3;  // not a message: a hard reset

class UcpdFarEnd {
public:
    virtual ~UcpdFarEnd() = default;
    // A message the controller finished sending (header and objects, without CRC).
    virtual void message_from_sink(const std::vector<uint8_t>& bytes, sim::Time started, sim::Time ended) = 0;
    virtual void hard_reset_from_sink(sim::Time when) = 0;
};

void ucpd_connect(UcpdFarEnd* far_end);
// Type-C voltage states (0 to 3) the sink's detectors see on CC1 and CC2.
void ucpd_set_cc(uint8_t cc1, uint8_t cc2);
// Puts a message on the wire now; `crc_ok` false breaks its CRC. Returns the time its last bit
// leaves the wire.
sim::Time ucpd_send(const std::vector<uint8_t>& bytes, bool crc_ok = true);
sim::Time ucpd_send_hard_reset();
// Wire time of a message of `bytes` (preamble, SOP, 4b5b payload and CRC, EOP) at 300 kbit/s.
sim::Time ucpd_wire_time(size_t bytes);

}  // namespace stm32u5
