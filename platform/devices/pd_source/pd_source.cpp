/*
 * Plays the source end of a USB Power Delivery link in simulated time and judges what the sink
 * sends back. attach puts up the CC advert and VBUS and starts the capabilities; after each send
 * the GoodCRC calls sent, which picks the next step, so a negotiation runs from capabilities
 * through Request, Accept and PS_RDY to contract_in_force. One message at a time waits in
 * pending_, and each kind of wait has its own timer slot. hard_reset clears them all and, while
 * attached, starts the sequence again.
 */
#include "platform/devices/pd_source/pd_source.h"

#include <cstdio>

#include "platform/devices/pd_source/pd_wire.h"

namespace pd_source {

namespace {

constexpr sim::Time kUs = sim::kMicrosecond, kMs = sim::kMillisecond;
constexpr sim::Time kGoodCrcDelay = 30 * kUs;
constexpr sim::Time kTransmit = 195 * kUs;  // tTransmit
constexpr sim::Time kReceive = 1100 * kUs;  // tReceive
constexpr unsigned kRetryCount = 2;  // nRetryCount
constexpr sim::Time kSenderResponse = 27 * kMs;  // tSenderResponse
constexpr sim::Time kSendSourceCap = 150 * kMs;  // tTypeCSendSourceCap
constexpr unsigned kCapsCount = 50;  // nCapsCount
constexpr sim::Time kReceiverResponse = 2 * kMs;
constexpr sim::Time kSrcTransition = 30 * kMs;  // tSrcTransition
constexpr sim::Time kPsHardReset = 25 * kMs;  // tPSHardReset
constexpr sim::Time kSrcRecover = 700 * kMs;  // tSrcRecover
constexpr unsigned kHardResetCount = 2;  // nHardResetCount
constexpr sim::Time kPpsTimeout = 15 * sim::kSecond;  // tPPSTimeout
constexpr sim::Time kStormInterval = 100 * kMs;

// Reads a little-endian object after the two-byte header, index counting from 0. A message cut
// short gives 0, which handle_request rejects because its object position is 0.
uint32_t object_at(const std::vector<uint8_t>& bytes, unsigned index) {
    size_t at = 2 + 4 * index;
    if(at + 4 > bytes.size()) return 0;
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

std::string format_time(sim::Time when) {
    char text[32];
    snprintf(text, sizeof(text), "%10.6f", double(when) / double(sim::kSecond));
    return text;
}

}  // namespace

Source::Source(const Script& script) : script_(script) {
    stm32u5::ucpd_connect(this);
}

Source::~Source() {
    cancel_all();
    stm32u5::ucpd_connect(nullptr);
}

// Arms a one-shot timer, replacing what the slot held. The action keeps the slot's address, so
// slots are members of this object.
void Source::later(sim::EventId& slot, sim::Time delay, std::function<void()> action) {
    cancel(slot);
    sim::EventId* where = &slot;
    slot = sim::schedule_in(delay, [where, action] {
        *where = 0;
        // The slot is already 0 here, so the action can arm it again, as the two-step recovery in
        // hard_reset does; clearing it afterwards would lose the new event's id.
        action();
    });
}

void Source::cancel(sim::EventId& slot) {
    if(slot) sim::cancel(slot);
    slot = 0;
}

void Source::cancel_all() {
    for(sim::EventId* slot : {&crc_timer_, &response_timer_, &step_timer_, &pps_timer_, &caps_timer_, &storm_timer_,
                               &query_timer_})
        cancel(*slot);
    pending_.active = false;
    awaiting_ = nullptr;
}

void Source::log(const std::string& text) {
    trace_.push_back({sim::now(), text});
}

void Source::violation(const std::string& text) {
    violations_.push_back(text);
    log("!! " + text);
}

std::string Source::trace_text() const {
    std::string out;
    for(const TraceEntry& entry : trace_) out += format_time(entry.when) + "  " + entry.text + "\n";
    return out;
}

void Source::vbus(uint32_t millivolts, uint32_t milliamps) {
    if(on_vbus) on_vbus(millivolts, milliamps);
}

// Attach and detach.

void Source::attach() {
    attached_ = true;
    attached_at_ = sim::now();
    static const uint32_t advert_ma[] = {0, 500, 1500, 3000};
    log("attach on CC" + std::to_string(script_.cc_line) + ", Type-C advert " +
        std::to_string(advert_ma[script_.advert & 3]) + " mA");
    uint8_t cc1 = (script_.cc_line & 1) ? script_.advert : 0;
    uint8_t cc2 = (script_.cc_line & 2) ? script_.advert : 0;
    stm32u5::ucpd_set_cc(cc1, cc2);
    vbus(5000, advert_ma[script_.advert & 3]);
    protocol_reset();
    if(script_.speaks_pd) later(caps_timer_, kSendSourceCap, [this] { send_caps(); });
}

void Source::detach() {
    log("detach");
    attached_ = false;
    // Without this, a recovery step still waiting would switch VBUS back on.
    cancel_all();
    stm32u5::ucpd_set_cc(0, 0);
    vbus(0, 0);
}

// Restarts both message counters; -1 means no id seen yet, so the sink may start at any id.
// hard_reset_counter_, storm_left_ and queried_ are left alone because they must outlast a reset.
void Source::protocol_reset() {
    tx_id_ = 0;
    last_rx_id_ = -1;
    caps_count_ = 0;
    pps_contract_ = false;
    pending_.active = false;
    awaiting_ = nullptr;
}

// Sending with GoodCRC and retries.

void Source::send(uint8_t type, const std::vector<uint32_t>& objects, After after) {
    Header header;
    header.type = type;
    header.data_role_dfp = true;
    header.power_role_source = true;
    header.revision = script_.revision;
    header.id = tx_id_;
    header.objects = uint8_t(objects.size());
    // The id is stored with the bytes so that retries repeat it; tx_id_ moves on only when the
    // message is acknowledged or given up. A new send replaces a message still waiting.
    pending_ = Pending{message_bytes(header, objects), tx_id_, 0, after, 0, true};
    put_on_wire();
}

void Source::put_on_wire() {
    std::vector<uint8_t> bytes = pending_.bytes;
    bool crc_ok = true;
    if(pending_.after == After::Caps && script_.header_objects >= 0) {
        // Rewrites header bits 12 to 14, the object count, in the wire copy only; the objects stay
        // as they are.
        bytes[1] = uint8_t((bytes[1] & 0x8F) | ((script_.header_objects & 7) << 4));
    }
    // Only the first transmission is spoiled. The retry is built from the untouched pending_.bytes
    // and arrives whole.
    if(pending_.after == After::Caps && broken_caps_left_ && pending_.retries == 0) {
        broken_caps_left_--;
        // Drops the last object while the header still counts it: three objects make 14 bytes, cut
        // to 10. With fewer than two objects nothing is cut.
        if(script_.truncate_first_caps && bytes.size() > 6) {
            bytes.resize(bytes.size() - 4);
            crc_ok = false;  // a cut message fails its CRC
        }
        if(script_.break_first_caps_crc) crc_ok = false;
    }
    std::string text = "SRC " + message_text(bytes);
    if(pending_.retries) text += " (retry " + std::to_string(pending_.retries) + ")";
    if(!crc_ok) text += " (bad CRC)";
    log(text);
    pending_.ended = stm32u5::ucpd_send(bytes, crc_ok);
    last_sent_id_ = pending_.id;
    last_sent_ended_ = pending_.ended;
    // The wait runs from the end of the transmission, so a long message does not use it up.
    later(crc_timer_, pending_.ended - sim::now() + kReceive, [this] { good_crc_missing(); });
}

void Source::good_crc_missing() {
    if(!pending_.active) return;
    if(pending_.retries < kRetryCount) {
        pending_.retries++;
        put_on_wire();
        return;
    }
    After after = pending_.after;
    pending_.active = false;
    tx_id_ = (tx_id_ + 1) & 7;
    log("   no GoodCRC after " + std::to_string(kRetryCount) + " retries");
    // Unacknowledged capabilities are sent again after 150 ms, for up to 50 rounds since the last
    // protocol reset, each with its own retries. Another kind of message lost this way causes a
    // hard reset.
    if(after == After::Caps) {
        if(first_caps_) first_caps_ = false;
        if(++caps_count_ < kCapsCount) later(caps_timer_, kSendSourceCap, [this] { send_caps(); });
        return;
    }
    hard_reset(true);
}

void Source::send_caps() {
    std::vector<uint32_t> objects = script_.pdos;
    send(kSourceCapabilities, objects, After::Caps);
}

// What follows a message the sink acknowledged.
void Source::sent(After after) {
    switch(after) {
    case After::Nothing: break;
    case After::Caps: {
        // A list that is empty, longer than 7 or sent with a forced count is not expected to draw
        // a Request, so silence is then no violation, though the reset below still follows.
        bool valid = !script_.pdos.empty() && script_.pdos.size() <= 7 && script_.header_objects < 0;
        first_caps_ = false;
        caps_acknowledged_ = sim::now();
        awaiting_ = valid ? "Request" : nullptr;
        // Without a Request the source starts over with a hard reset, up to nHardResetCount.
        later(response_timer_, kSenderResponse, [this, valid] {
            if(valid) violation("no Request within tSenderResponse of Source_Capabilities");
            awaiting_ = nullptr;
            // The count starts at 0 and a contract clears it: the first three timeouts each send a
            // hard reset, the fourth gives up.
            if(hard_reset_counter_ >= kHardResetCount + 1) {
                gave_up_ = true;
                log("source gives up: no PD sink after " + std::to_string(hard_reset_counter_) + " hard resets");
                return;
            }
            hard_reset_counter_++;
            hard_reset(true);
        });
        break;
    }
    case After::Accept:
        later(step_timer_, kSrcTransition, [this] { send(kPsRdy, {}, After::PsRdy); });
        break;
    case After::PsRdy: contract_in_force(); break;
    case After::Query: break;
    }
}

void Source::contract_in_force() {
    Contract contract = offered_;
    contract.when = sim::now();
    // A programmable contract renewed at the same voltage is a keep-alive and adds no entry to
    // contracts_; the current is not compared. This has to be worked out before pps_contract_ is
    // overwritten below.
    bool keep_alive = pps_contract_ && contract.programmable && !contracts_.empty() &&
                      contracts_.back().programmable && contracts_.back().millivolts == contract.millivolts;
    if(!keep_alive) contracts_.push_back(contract);
    pps_contract_ = contract.programmable;
    hard_reset_counter_ = 0;
    vbus(contract.millivolts, contract.milliamps);
    if(pps_contract_) {
        later(pps_timer_, kPpsTimeout, [this] {
            violation("programmable contract not kept alive within 15 s");
            hard_reset(true);
        });
    }
    // queried_ lets these extras start once, after the first contract. The order is a priority: a
    // script that sets more than one gets only the first.
    if(script_.ask_sink_caps && !queried_) {
        queried_ = true;
        later(query_timer_, 100 * kMs, [this] {
            send(kGetSinkCap, {}, After::Query);
            expect_answer("Sink_Capabilities");
        });
    } else if(script_.send_unsupported && !queried_) {
        queried_ = true;
        later(query_timer_, 100 * kMs, [this] {
            send(kPing, {}, After::Query);
            expect_answer(script_.revision >= 2 ? "Not_Supported" : "Reject");
        });
    } else if(script_.hard_reset_storm && !queried_) {
        queried_ = true;
        storm_left_ = script_.hard_reset_storm;
        later(storm_timer_, kStormInterval, [this] { storm_step(); });
    }
}

// hard_reset cancels storm_timer_ and re-arms it after recovery while storm_left_ is not 0, so
// steps come 25 + 700 + 100 = 825 ms apart unless the sink resets too. Capabilities wait 150 ms
// after recovery, so the next step cancels them and no new contract forms until the storm is over.
void Source::storm_step() {
    if(!storm_left_) return;
    storm_left_--;
    hard_reset(true);
}

// Starts the 27 ms at once, not at the GoodCRC, and a timeout records a violation without a reset.
// The text is kept as a pointer and must outlive the wait; the callers pass literals.
void Source::expect_answer(const char* what) {
    awaiting_ = what;
    later(response_timer_, kSenderResponse, [this, what] {
        violation(std::string("no ") + what + " within tSenderResponse");
        awaiting_ = nullptr;
    });
}

// Hard resets.

void Source::hard_reset(bool from_source) {
    // Comes first: a timer left running could send a message or change VBUS in the middle of the
    // reset.
    cancel_all();
    if(from_source) {
        source_hard_resets_++;
        log("SRC Hard Reset");
        stm32u5::ucpd_send_hard_reset();
    }
    protocol_reset();
    if(!attached_) return;
    later(step_timer_, kPsHardReset, [this] {
        vbus(0, 0);
        later(step_timer_, kSrcRecover, [this] {
            static const uint32_t advert_ma[] = {0, 500, 1500, 3000};
            vbus(5000, advert_ma[script_.advert & 3]);
            if(script_.speaks_pd && !gave_up_) later(caps_timer_, kSendSourceCap, [this] { send_caps(); });
            if(storm_left_) later(storm_timer_, kStormInterval, [this] { storm_step(); });
        });
    });
}

void Source::hard_reset_from_sink(sim::Time when) {
    (void)when;
    // The sink listens from its hard reset on: that is where a broken message reaches it.
    if(!sink_hard_resets_ && (script_.truncate_first_caps || script_.break_first_caps_crc)) broken_caps_left_ = 1;
    // Counted after the test above, which arms the fault on the first reset only.
    sink_hard_resets_++;
    log("SNK Hard Reset");
    hard_reset(false);
}

// Messages from the sink.

void Source::message_from_sink(const std::vector<uint8_t>& bytes, sim::Time started, sim::Time ended) {
    if(!attached_ || bytes.size() < 2) return;
    Header header = header_unpack(uint16_t(bytes[0] | bytes[1] << 8));
    log("SNK " + message_text(bytes));
    if(header.power_role_source || header.data_role_dfp) violation("sink message with source or DFP role");

    // Control and data messages share type numbers, so the object count matters too: type 1 with
    // objects is Source_Capabilities.
    if(header.type == kGoodCrc && header.objects == 0) {
        if(!pending_.active) {
            // An acknowledgement of a message the source already gave up on came too late.
            if(header.id == last_sent_id_ && started > last_sent_ended_ + kTransmit) {
                violation("GoodCRC " + std::to_string((started - last_sent_ended_) / kUs) +
                          " us after the message, after its retries");
            }
            return;
        }
        if(header.id != pending_.id) {
            violation("GoodCRC id " + std::to_string(header.id) + " for message id " + std::to_string(pending_.id));
            return;
        }
        // A late GoodCRC is recorded but still accepted while crc_timer_ has not fired: 195 us is
        // the sink's limit, 1.1 ms the source's wait.
        if(started > pending_.ended + kTransmit) {
            violation("GoodCRC " + std::to_string((started - pending_.ended) / kUs) + " us after the message");
        }
        cancel(crc_timer_);
        pending_.active = false;
        tx_id_ = (tx_id_ + 1) & 7;
        sent(pending_.after);
        return;
    }

    // Acknowledge, then check the counter: a repeated id is a retry and is dropped.
    Header ack;
    ack.type = kGoodCrc;
    ack.data_role_dfp = true;
    ack.power_role_source = true;
    ack.revision = script_.revision;
    ack.id = header.id;
    std::vector<uint8_t> ack_bytes = message_bytes(ack, {});
    // Goes around send() because a GoodCRC carries the sink's id and is not itself acknowledged,
    // so it must not touch pending_ or tx_id_. The delay counts from the end of the sink's
    // message.
    sim::schedule_in(ended - sim::now() + kGoodCrcDelay, [this, ack_bytes] {
        log("SRC " + message_text(ack_bytes));
        stm32u5::ucpd_send(ack_bytes);
    });
    if(last_rx_id_ == header.id) return;
    // After id 7 comes 0. A wrong id is recorded and the message is still handled.
    if(last_rx_id_ >= 0 && header.id != ((last_rx_id_ + 1) & 7)) {
        violation("message id " + std::to_string(header.id) + " after " + std::to_string(last_rx_id_));
    }
    last_rx_id_ = header.id;

    if(header.objects && header.type == kRequest) {
        handle_request(object_at(bytes, 0), ended);
        return;
    }
    // Names the messages that can end a wait; others give nullptr and leave awaiting_ and its
    // timer as they are.
    const char* answer = header.objects ? (header.type == kSinkCapabilities ? "Sink_Capabilities" : nullptr)
                                        : (header.type == kNotSupported ? "Not_Supported"
                                           : header.type == kReject     ? "Reject"
                                                                        : nullptr);
    if(awaiting_ && answer && std::string(awaiting_) == answer) {
        cancel(response_timer_);
        awaiting_ = nullptr;
        if(script_.send_unsupported && header.type != kSinkCapabilities && queried_ && answer) {
            // After the Ping, a vendor message the sink does not support either.
            if(!vendor_sent_) {
                vendor_sent_ = true;
                later(query_timer_, 20 * kMs, [this] {
                    send(kVendorDefined, {0xFF008001u}, After::Query);
                    expect_answer(script_.revision >= 2 ? "Not_Supported" : "Reject");
                });
            }
        }
    }
}

void Source::handle_request(uint32_t request, sim::Time ended) {
    bool keep_alive = pps_contract_;
    if(awaiting_ && std::string(awaiting_) == "Request") {
        if(ended > caps_acknowledged_ + kSenderResponse) violation("Request later than tSenderResponse");
        cancel(response_timer_);
        awaiting_ = nullptr;
    }
    // While a programmable contract stands, a Request counts as its keep-alive whichever object it
    // picks. The 15 s run from the end of the previous Request.
    if(pps_contract_) {
        if(ended > last_request_ + kPpsTimeout) violation("programmable keep-alive later than 15 s");
        keep_alives_++;
    }
    last_request_ = ended;

    // Positions count from 1, so 0 is as invalid as one beyond the list.
    unsigned position = request >> 28;
    bool valid = position >= 1 && position <= script_.pdos.size();
    Contract offer = {};
    if(valid) {
        uint32_t pdo = script_.pdos[position - 1];
        unsigned type = pdo >> 30;
        // Fixed: the Request gives only current, in 10 mA units, and the voltage comes from the
        // offer. Against 9 V 2 A, a field of 200 asks for 2000 mA and passes; 201 asks for 2010 mA
        // and fails.
        if(type == 0) {
            uint32_t max_ma = (pdo & 0x3FF) * 10;
            uint32_t operating = ((request >> 10) & 0x3FF) * 10;
            offer = {0, ((pdo >> 10) & 0x3FF) * 50, operating, false};
            valid = operating <= max_ma;
        } else if(type == 3 && ((pdo >> 28) & 3) == 0) {
            // Programmable: the Request gives voltage in 20 mV and current in 50 mA units, while
            // the offer's voltage limits are in 100 mV. Against 3.3 to 11 V at 3 A, fields 450 and
            // 60 ask for 9000 mV and 3000 mA and pass.
            uint32_t mv = ((request >> 9) & 0xFFF) * 20, ma = (request & 0x7F) * 50;
            offer = {0, mv, ma, true};
            valid = mv >= ((pdo >> 8) & 0xFF) * 100 && mv <= ((pdo >> 17) & 0xFF) * 100 && ma <= (pdo & 0x7F) * 50;
        } else {
            valid = false;
        }
    }
    if(!keep_alive || !valid) pps_contract_ = false;
    // An invalid Request is rejected whatever the script says.
    RequestAnswer answer = valid ? script_.answer : RequestAnswer::Reject;
    if(!valid) log("   request invalid: position " + std::to_string(position));
    // Held until PS_RDY is acknowledged; contract_in_force reads it then.
    offered_ = offer;
    later(step_timer_, kReceiverResponse, [this, answer] {
        if(answer == RequestAnswer::Accept) {
            if(script_.ps_rdy) {
                send(kAccept, {}, After::Accept);
            } else {
                // Nothing follows this Accept, so the sink is left waiting for PS_RDY.
                send(kAccept, {}, After::Nothing);
            }
        } else {
            send(answer == RequestAnswer::Reject ? kReject : kWait, {}, After::Nothing);
        }
    });
    if(offer.programmable) cancel(pps_timer_);
}

}  // namespace pd_source
