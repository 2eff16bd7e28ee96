// The module's Kermit receiver.

#include "platform/devices/siwx917/kermit_receiver.h"

namespace siwx917 {

namespace {
constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEnd = 0x0D;
}  // namespace

uint8_t KermitReceiver::check1(const uint8_t* data, size_t length) {
    unsigned sum = 0;
    for(size_t i = 0; i < length; i++) sum += data[i];
    return tochar((sum + ((sum & 0xC0) >> 6)) & 0x3F);
}

std::string KermitReceiver::packet(unsigned seq, char type, const std::string& data) {
    std::string body;
    body += static_cast<char>(tochar(data.size() + 3));
    body += static_cast<char>(tochar(seq));
    body += type;
    body += data;
    std::string out(1, static_cast<char>(kMark));
    out += body;
    out += static_cast<char>(check1(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    out += static_cast<char>(kEnd);
    return out;
}

KermitReceiver::KermitReceiver(uint32_t max_ext_length, Reply reply, KermitFaults faults)
    : max_ext_length_(max_ext_length), reply_(std::move(reply)), faults_(faults) {}

void KermitReceiver::reset_packet() {
    rx_ = Rx::Mark;
    raw_.clear();
}

void KermitReceiver::feed(uint8_t byte) {
    if(outcome_ != Outcome::Receiving) return;
    // A mark always starts a packet, as after a byte lost in the previous one.
    if(byte == kMark) {
        raw_.clear();
        rx_ = Rx::Len;
        return;
    }
    switch(rx_) {
    case Rx::Mark:
        return;
    case Rx::Len: {
        raw_.push_back(byte);
        unsigned n = unchar(byte);
        extended_ = n == 0;
        if(!extended_ && (n < 3 || n > 94)) return reset_packet();
        body_left_ = extended_ ? 0 : n - 2;
        rx_ = Rx::Seq;
        return;
    }
    case Rx::Seq:
        raw_.push_back(byte);
        seq_ = unchar(byte);
        rx_ = Rx::Type;
        return;
    case Rx::Type:
        raw_.push_back(byte);
        type_ = static_cast<char>(byte);
        rx_ = extended_ ? Rx::Lenx1 : Rx::Body;
        return;
    case Rx::Lenx1:
        raw_.push_back(byte);
        rx_ = Rx::Lenx2;
        return;
    case Rx::Lenx2:
        raw_.push_back(byte);
        rx_ = Rx::Hcheck;
        return;
    case Rx::Hcheck: {
        unsigned length = unchar(raw_[3]) * 95 + unchar(raw_[4]);
        bool header_ok = byte == check1(raw_.data(), raw_.size());
        // The count includes the check; a sender may fill the data up to our maximum.
        if(!header_ok || length < 1 || length - 1 > max_ext_length_) {
            answer(expected_seq_, 'N', "");
            return reset_packet();
        }
        raw_.push_back(byte);
        body_left_ = length;
        rx_ = Rx::Body;
        return;
    }
    case Rx::Body:
        if(body_left_ > 1) {
            raw_.push_back(byte);
            body_left_--;
            return;
        }
        break;
    }

    // `byte` is the packet's block check.
    bool check_ok = byte == check1(raw_.data(), raw_.size());
    size_t header = extended_ ? 6 : 3;
    std::vector<uint8_t> data(raw_.begin() + header, raw_.end());
    unsigned seq = seq_;
    char type = type_;
    reset_packet();
    if(!check_ok) {
        answer(expected_seq_, 'N', "");
        return;
    }
    handle_packet(seq, type, data);
}

void KermitReceiver::timeout() {
    if(outcome_ != Outcome::Receiving || silent_) return;
    reset_packet();
    answer(expected_seq_, 'N', "");
}

void KermitReceiver::fail(const std::string& why) {
    error_ = why;
    outcome_ = Outcome::Failed;
}

bool KermitReceiver::decode(const std::vector<uint8_t>& data) {
    for(size_t i = 0; i < data.size(); i++) {
        uint8_t b = data[i];
        if(b != static_cast<uint8_t>(quote_)) {
            file_.push_back(b);
            continue;
        }
        if(++i == data.size()) return false;
        uint8_t q = data[i];
        uint8_t low = q & 0x7F;
        file_.push_back(low >= 0x3F && low <= 0x5F ? q ^ 0x40 : q);
    }
    return true;
}

void KermitReceiver::handle_packet(unsigned seq, char type, const std::vector<uint8_t>& data) {
    int index = static_cast<int>(packets_++);
    if(faults_.silent_after_packets >= 0 && index >= faults_.silent_after_packets) silent_ = true;
    if(silent_) return;
    if(seq != expected_seq_) {
        // The sender did not see our answer and sent the packet again.
        if(seq == (expected_seq_ + 63) % 64 && !last_answer_.empty()) {
            reply_(last_answer_);
            return;
        }
        answer(expected_seq_, 'N', "");
        return;
    }
    if(index == faults_.nak_packet) {
        answer(seq, 'N', "");
        return;
    }
    if(index == faults_.garbage_packet) {
        reply_("\r\n?? Unknown command \xfe\xff\r\n");
        return;
    }

    std::string ack_data;
    switch(type) {
    case 'S': {
        if(data.size() > 5) quote_ = static_cast<char>(data[5]);
        if(data.size() > 1) sender_timeout_ = unchar(data[1]);
        const uint8_t params[] = {
            tochar(94), tochar(5), tochar(0), 0x40, tochar(kEnd), '#', 'N', '1', ' ', tochar(2), tochar(0),
            tochar(max_ext_length_ / 95), tochar(max_ext_length_ % 95)};
        ack_data.assign(reinterpret_cast<const char*>(params), sizeof(params));
        break;
    }
    case 'F':
        file_name_.assign(data.begin(), data.end());
        file_.clear();
        break;
    case 'D':
        max_data_seen_ = std::max(max_data_seen_, data.size());
        if(!decode(data)) {
            fail("a data packet ends in a lone quote");
            answer(seq, 'E', "Bad quoting");
            return;
        }
        break;
    case 'Z':
        break;
    case 'B':
        outcome_ = Outcome::Done;
        break;
    default:
        fail(std::string("unexpected packet type ") + type);
        answer(seq, 'E', "Unexpected packet");
        return;
    }
    expected_seq_ = (seq + 1) % 64;
    answer(seq, 'Y', ack_data);
}

void KermitReceiver::answer(unsigned seq, char type, const std::string& data) {
    int index = static_cast<int>(packets_) - 1;
    unsigned wire_seq = index == faults_.break_sequence_packet ? (seq + 5) % 64 : seq;
    std::string out = packet(wire_seq, type, data);
    if(index == faults_.corrupt_check_packet) out[out.size() - 2] = static_cast<char>(tochar((unchar(out[out.size() - 2]) + 1) & 0x3F));
    if(type == 'Y') last_answer_ = out;
    reply_(out);
}

}  // namespace siwx917
