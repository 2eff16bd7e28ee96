#pragma once

// The receiving side of Kermit as the module's boot loader runs it: one file, long packets,
// control quoting, one-character block checks that are all verified. Fed byte by byte; every
// answer goes out through `reply`. Faults can be scripted per received packet.
//
// Rules of the protocol it enforces: sequence numbers, lengths and block checks of every packet
// (a bad one is answered with a NAK), control-character quoting, the negotiated packet length.
// Not modelled: sliding windows, attribute packets beyond what the boot loader takes, 8th-bit
// quoting, repeat counts, block-check types 2 and 3.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace siwx917 {

struct KermitFaults {
    // Counted over the packets received whole (Send-Init is packet 0); -1: never.
    int nak_packet = -1;           // answer with a NAK instead of an ACK
    int corrupt_check_packet = -1; // the ACK's block check is wrong
    int break_sequence_packet = -1;// the ACK carries the wrong sequence number
    int garbage_packet = -1;       // answer with text instead of a packet
    int silent_after_packets = -1; // answer nothing from this packet on
};

class KermitReceiver {
  public:
    enum class Outcome { Receiving, Done, Failed };

    using Reply = std::function<void(const std::string& bytes)>;

    KermitReceiver(uint32_t max_ext_length, Reply reply, KermitFaults faults = {});

    void feed(uint8_t byte);
    // Called by the owner when the sender has been quiet for the negotiated timeout in the
    // middle of a packet or while an answer is due: a NAK for the expected packet.
    void timeout();

    Outcome outcome() const { return outcome_; }
    bool mid_packet() const { return rx_ != Rx::Mark; }
    const std::vector<uint8_t>& file() const { return file_; }
    const std::string& file_name() const { return file_name_; }
    // Timeout the sender asked for in its Send-Init, in seconds (0 before it arrived).
    unsigned sender_timeout_seconds() const { return sender_timeout_; }
    size_t packets() const { return packets_; }
    size_t max_data_seen() const { return max_data_seen_; }
    // What went wrong, for test diagnostics.
    const std::string& error() const { return error_; }

    static uint8_t tochar(unsigned value) { return static_cast<uint8_t>(value + 32); }
    static unsigned unchar(uint8_t c) { return static_cast<uint8_t>(c - 32); }
    static uint8_t check1(const uint8_t* data, size_t length);
    static std::string packet(unsigned seq, char type, const std::string& data);

  private:
    enum class Rx { Mark, Len, Seq, Type, Lenx1, Lenx2, Hcheck, Body };

    void reset_packet();
    void handle_packet(unsigned seq, char type, const std::vector<uint8_t>& data);
    void answer(unsigned seq, char type, const std::string& data);
    void fail(const std::string& why);
    bool decode(const std::vector<uint8_t>& data);

    uint32_t max_ext_length_;
    Reply reply_;
    KermitFaults faults_;

    Rx rx_ = Rx::Mark;
    std::vector<uint8_t> raw_;  // LEN up to the byte before CHECK
    size_t body_left_ = 0;      // data bytes still expected, then the check
    unsigned seq_ = 0;
    char type_ = 0;
    bool extended_ = false;

    unsigned expected_seq_ = 0;
    std::string last_answer_;
    char quote_ = '#';
    unsigned sender_timeout_ = 0;
    size_t packets_ = 0;
    size_t max_data_seen_ = 0;
    bool silent_ = false;
    Outcome outcome_ = Outcome::Receiving;
    std::vector<uint8_t> file_;
    std::string file_name_;
    std::string error_;
};

}  // namespace siwx917
