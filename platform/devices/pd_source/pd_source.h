#pragma once

// A USB Power Delivery source on the far end of the USB-C cable: it attaches on CC1 or CC2 with a
// Type-C current advert, drives VBUS, sends its Source_Capabilities (up to 7 objects, fixed and
// programmable), answers a Request with Accept, Reject or Wait, sends PS_RDY, asks Get_Sink_Cap,
// sends messages the sink does not support, retries when GoodCRC does not come, and issues hard
// resets, as its script says. Every message on the wire is kept in a trace with virtual
// timestamps.
//
// It checks the sink against the protocol's rules for a sink of this kind and records each
// breach as a violation: GoodCRC within tTransmit (195 us) of a message's end and with that
// message's id; a Request within tSenderResponse (27 ms) of acknowledged capabilities, and answers
// to Get_Sink_Cap and to unsupported messages within the same time; message ids counting up
// modulo 8, a retry repeating its id; a programmable contract kept alive by a Request at least
// every 15 s (the source then drops it with a hard reset).
// Its own side: GoodCRC 30 us after a message, tReceive 1.1 ms with nRetryCount 2 retries,
// tTypeCSendSourceCap 150 ms, Accept 2 ms and PS_RDY 30 ms (tSrcTransition) after, VBUS off for
// tSrcRecover 700 ms on a hard reset, nHardResetCount 2 before giving up on an unanswering sink.
// Left out: soft reset, swaps, extended and structured vendor messages, BIST, cable plugs.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/core.h"
#include "platform/stm32u5/ucpd_model.h"

namespace pd_source {

enum class RequestAnswer { Accept, Reject, Wait };

struct Script {
    std::string name;
    uint8_t cc_line = 1;  // 1 or 2; 3 puts the advert on both lines (no valid attach)
    uint8_t advert = 3;  // Type-C voltage state: 1 default USB, 2 1.5 A, 3 3.0 A
    bool speaks_pd = true;  // false: a Type-C charger that never sends a message
    std::vector<uint32_t> pdos;
    // The header's object count in every Source_Capabilities; -1 for the number of objects (a
    // count of 8 cannot be encoded).
    int header_objects = -1;
    uint8_t revision = 2;  // 2: revision 3.0, 1: revision 2.0
    RequestAnswer answer = RequestAnswer::Accept;
    bool ps_rdy = true;
    // The first Source_Capabilities after the sink's first hard reset (when it listens) arrives
    // with a broken CRC, or cut short.
    bool break_first_caps_crc = false;
    bool truncate_first_caps = false;
    bool ask_sink_caps = false;  // Get_Sink_Cap once after the first contract
    bool send_unsupported = false;  // a Ping and a Vendor_Defined after the first contract
    unsigned hard_reset_storm = 0;  // hard resets after the first contract, 100 ms apart
};

// The runner's named scripts.
bool script_named(const std::string& name, Script* script);
std::vector<std::string> script_names();

struct TraceEntry {
    sim::Time when;
    std::string text;  // "SRC Source_Capabilities id=0 [...]", "SNK GoodCRC id=0", ...
};

struct Contract {
    sim::Time when;  // PS_RDY sent
    uint32_t millivolts;
    uint32_t milliamps;
    bool programmable;
};

class Source : public stm32u5::UcpdFarEnd {
public:
    explicit Source(const Script& script);
    ~Source() override;

    void attach();
    void detach();
    // VBUS as the source drives it (0 mV: off).
    std::function<void(uint32_t millivolts, uint32_t milliamps)> on_vbus;

    const std::vector<TraceEntry>& trace() const { return trace_; }
    std::string trace_text() const;
    const std::vector<std::string>& violations() const { return violations_; }
    const std::vector<Contract>& contracts() const { return contracts_; }
    sim::Time attached_at() const { return attached_at_; }
    unsigned keep_alives() const { return keep_alives_; }
    unsigned hard_resets_from_sink() const { return sink_hard_resets_; }
    unsigned hard_resets_sent() const { return source_hard_resets_; }
    bool gave_up() const { return gave_up_; }

    void message_from_sink(const std::vector<uint8_t>& bytes, sim::Time started, sim::Time ended) override;
    void hard_reset_from_sink(sim::Time when) override;

private:
    enum class After { Nothing, Caps, Accept, PsRdy, Query };
    struct Pending {
        std::vector<uint8_t> bytes;
        uint8_t id = 0;
        unsigned retries = 0;
        After after = After::Nothing;
        sim::Time ended = 0;
        bool active = false;
    };

    void later(sim::EventId& slot, sim::Time delay, std::function<void()> action);
    void cancel(sim::EventId& slot);
    void cancel_all();
    void log(const std::string& text);
    void violation(const std::string& text);
    void send(uint8_t type, const std::vector<uint32_t>& objects, After after);
    void put_on_wire();
    void good_crc_missing();
    void sent(After after);
    void send_caps();
    void protocol_reset();
    void hard_reset(bool from_source);
    void vbus(uint32_t millivolts, uint32_t milliamps);
    void handle_request(uint32_t request, sim::Time ended);
    void contract_in_force();
    void expect_answer(const char* what);
    void storm_step();

    Script script_;
    std::vector<TraceEntry> trace_;
    std::vector<std::string> violations_;
    std::vector<Contract> contracts_;
    bool attached_ = false, gave_up_ = false, first_caps_ = true, queried_ = false, vendor_sent_ = false;
    sim::Time attached_at_ = 0;
    uint8_t tx_id_ = 0;
    int last_rx_id_ = -1;
    Pending pending_;
    uint8_t last_sent_id_ = 0xFF;
    sim::Time last_sent_ended_ = 0;
    unsigned caps_count_ = 0, hard_reset_counter_ = 0, broken_caps_left_ = 0;
    unsigned keep_alives_ = 0, sink_hard_resets_ = 0, source_hard_resets_ = 0, storm_left_ = 0;
    // What the source waits for from the sink, and since when.
    const char* awaiting_ = nullptr;
    sim::Time caps_acknowledged_ = 0;
    Contract offered_ = {};
    bool pps_contract_ = false;
    sim::Time last_request_ = 0;
    sim::EventId crc_timer_ = 0, response_timer_ = 0, step_timer_ = 0, pps_timer_ = 0, caps_timer_ = 0,
                 storm_timer_ = 0, query_timer_ = 0;
};

}  // namespace pd_source
