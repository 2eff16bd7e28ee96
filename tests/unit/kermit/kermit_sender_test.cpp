// The Kermit sender: its packets on the wire, negotiation, quoting, and every way the peer's
// answers can end a transfer.

#include <gtest/gtest.h>

#include "tests/unit/kermit/kermit_device.h"

using kermit_device::contains;
using kermit_device::Link;
using kermit_device::on_device;
using kermit_device::pattern;
using siwx917::KermitReceiver;

namespace {

// Builds the string from a range, so zero bytes are kept and do not end it.
std::string bytes(std::initializer_list<uint8_t> list) {
    return std::string(list.begin(), list.end());
}

// The second byte, 0x30, is the length 16 plus 32: sequence, type, 13 fields and check. Among the
// fields, 0x22 right after the first 0x7E is the timeout of 2 seconds, and the closing pair 0x7E
// 0x7E offers an extended length of 94 * 95 + 94 = 9024.
TEST(KermitSender, SendInitAfterResetIsTheNineteenBytesOfTheProtocol) {
    auto r = on_device([] {
        Link link({});
        ASSERT_TRUE(kermit_start(link.kermit, 2));
        EXPECT_EQ(link.io.sent, bytes({0x01, 0x30, 0x20, 0x53, 0x7E, 0x22, 0x20, 0x40, 0x2D, 0x23, 0x4E, 0x31, 0x20,
                                       0x22, 0x20, 0x7E, 0x7E, 0x33, 0x0D}));
        EXPECT_EQ(link.kermit->seq_counter, 1);
        EXPECT_EQ(link.kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

TEST(KermitSender, BuildersFrameNormalAndExtendedPacketsAndWrapTheSequence) {
    auto r = on_device([] {
        Link link({});
        kermit_t* k = link.kermit;
        // 63 is the highest sequence number, so building one packet must bring the counter back to
        // 0.
        k->seq_counter = 63;
        const uint8_t data[] = {'A', 'B', 'C'};
        kermit_packet_t* normal = kermit_create_packet(k, KERMIT_PACKET_TYPE_DATA, data, 3);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(normal->data), normal->sz),
                  KermitReceiver::packet(63, 'D', "ABC"));
        kermit_packet_free(normal);
        EXPECT_EQ(k->seq_counter, 0);

        // 200 bytes are more than a normal packet can carry, as its length is a single character
        // of at most 94.
        std::vector<uint8_t> big(200, 'x');
        kermit_packet_t* ext = kermit_create_ext_packet(k, KERMIT_PACKET_TYPE_DATA, big.data(), big.size());
        // The nine extra bytes are the mark, a blank length, sequence, type, two length digits and
        // the header check in front of the data, then the block check and the carriage return
        // behind it.
        ASSERT_EQ(ext->sz, big.size() + 9);
        const uint8_t* p = ext->data;
        EXPECT_EQ(p[0], 0x01);
        // A blank is the length 0, which marks the packet as extended; the real length follows in
        // two digits.
        EXPECT_EQ(p[1], ' ');
        EXPECT_EQ(p[2], KermitReceiver::tochar(0));
        EXPECT_EQ(p[3], 'D');
        // The digits are in base 95 and count the data and the block check: 2 * 95 + 11 = 201.
        EXPECT_EQ(KermitReceiver::unchar(p[4]) * 95 + KermitReceiver::unchar(p[5]), 201u);
        // The header check covers the five bytes from the blank length to the second digit,
        // leaving out the mark.
        EXPECT_EQ(p[6], KermitReceiver::check1(p + 1, 5));
        // The block check covers 206 bytes: the five header bytes, the header check and the 200
        // data bytes.
        EXPECT_EQ(p[7 + 200], KermitReceiver::check1(p + 1, 206));
        EXPECT_EQ(p[8 + 200], 0x0D);
        kermit_packet_free(ext);
        EXPECT_EQ(k->seq_counter, 1);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

// Bits 6 and 7 of the sum are added to its low six bits, and 32 makes the result printable. For
// 0xC0 those bits are 3, so the check is 3 + 32 = 35, '#'; without the fold it would be a blank.
// For 0x3F they are 0, so 63 + 32 gives '_'.
TEST(KermitSender, BlockCheckFoldsTheTopBitsOfTheSum) {
    struct Case {
        std::string covered;
        uint8_t check;
    };
    // The last row is the Send-Init's LEN to the end of its data.
    static const Case cases[] = {
        {"", ' '},
        {std::string(1, '\x3F'), '_'},
        {std::string(1, '\xC0'), '#'},
        {bytes({0x30, 0x20, 0x53, 0x7E, 0x22, 0x20, 0x40, 0x2D, 0x23, 0x4E, 0x31, 0x20, 0x22, 0x20, 0x7E, 0x7E}), 0x33},
    };
    auto r = on_device([] {
        for(const Case& c : cases)
            EXPECT_EQ(kermit_checksum(reinterpret_cast<const uint8_t*>(c.covered.data()), c.covered.size()), c.check)
                << "over " << c.covered.size() << " bytes";
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

// A quoted control byte is sent as '#' and the byte with bit 6 flipped: 0x0D becomes "#M" and 0x80
// becomes '#' and 0xC0. The quote itself is doubled without the flip. 0xFF goes out as it is,
// although its low seven bits equal those of DEL.
TEST(KermitSender, QuotesControlBytesDelAndTheQuoteButNotHighPrintables) {
    struct Case {
        uint8_t byte;
        std::string wire;
    };
    static const Case cases[] = {
        {0x0D, "#M"}, {0x7F, "#?"}, {'#', "##"},  {0xFF, "\xFF"}, {0x00, "#@"},   {0x1F, "#_"},
        {0x80, "#\xC0"}, {0x9F, "#\xDF"}, {0xA0, "\xA0"}, {' ', " "}, {'~', "~"}, {0x01, "#A"},
    };
    auto r = on_device([] {
        for(const Case& c : cases) {
            Link link({c.byte});
            ASSERT_TRUE(link.transfer());
            // The data packet is the third one out: Send-Init, file name, data.
            std::string expected_data = c.wire;
            // Looks for the mark, the blank length of an extended packet, the character for
            // sequence 2 and the type D. The data starts seven bytes further on, behind the two
            // length digits and the header check.
            size_t at = link.io.sent.find("\x01 \"D");
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(link.io.sent.substr(at + 7, expected_data.size()), expected_data) << int(c.byte);
            // The model receiver undoes the quoting, so this checks the round trip as well as the
            // bytes on the wire.
            EXPECT_EQ(link.peer.file(), std::vector<uint8_t>{c.byte});
        }
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

TEST(KermitSender, WholeTransferIsByteExactWithNegotiatedLimitsAndLogsItsSteps) {
    auto r = on_device([] {
        std::vector<uint8_t> file = pattern(10000, 7);
        // Adds every byte value once, so each quoting case occurs whatever the pattern holds.
        for(int b = 0; b < 256; b++) file.push_back(uint8_t(b));
        Link link(file, 900);
        ASSERT_TRUE(link.transfer());
        EXPECT_FALSE(kermit_is_active(link.kermit));
        EXPECT_EQ(link.peer.outcome(), KermitReceiver::Outcome::Done);
        EXPECT_EQ(link.peer.file_name(), "FIRMWA.RPS");
        EXPECT_EQ(link.peer.file(), file);
        EXPECT_EQ(link.peer.sender_timeout_seconds(), 2u);
        EXPECT_EQ(link.kermit->max_ext_packet_length, 900u);
        // Each read asks for half of the 900 agreed, because quoting can double every byte and the
        // result must still fit in one packet.
        for(size_t n : link.io.read_sizes) EXPECT_EQ(n, 450u);
        EXPECT_LE(link.peer.max_data_seen(), 900u);
        // 10256 bytes at 450 per packet: 23 data packets, then S, F, Z, B.
        EXPECT_EQ(link.peer.packets(), 23u + 4u);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "Established max len: 94, max ext len: 900\r\n"));
    EXPECT_TRUE(contains(r.log, "EOF packet\r\n"));
    EXPECT_TRUE(contains(r.log, "File transfer done\r\n"));
}

TEST(KermitSender, EmptyFileSendsEndOfFileRightAfterTheName) {
    auto r = on_device([] {
        Link link({});
        ASSERT_TRUE(link.transfer());
        // The four packets are Send-Init, file name, end of file and end of transfer; no empty
        // data packet goes out.
        EXPECT_EQ(link.peer.packets(), 4u);
        EXPECT_TRUE(link.peer.file().empty());
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

// Peer answers that end the transfer: the model receiver misbehaves at a given packet.
TEST(KermitSender, FaultyAnswersFailTheTransferWithTheirLogLine) {
    struct Case {
        const char* name;
        siwx917::KermitFaults faults;
        // Null where only the failure is checked and no log line is expected.
        const char* line;
    };
    static const Case cases[] = {
        {"nak", {.nak_packet = 2}, "NAK received"},
        {"broken sequence", {.break_sequence_packet = 1}, "Broken sequencing"},
        {"corrupt check", {.corrupt_check_packet = 3}, "Invalid checksum: "},
        {"garbage", {.garbage_packet = 2}, nullptr},
        {"silence", {.silent_after_packets = 2}, nullptr},
    };
    for(const Case& c : cases) {
        auto r = on_device([&c] {
            Link link(pattern(5000, 1), 900, c.faults);
            EXPECT_TRUE(kermit_start(link.kermit, 2));
            // Pump gives false in two ways: the sender refuses an answer, or no answer is left to
            // feed, as in the silence case.
            EXPECT_FALSE(link.pump());
            // A failed transfer stays active; the sender does not close it by itself.
            EXPECT_TRUE(kermit_is_active(link.kermit));
        });
        EXPECT_EQ(r.stop, sim::Stop::Idle) << c.name << ": " << r.crash_message;
        if(c.line) {
            EXPECT_TRUE(contains(r.log, c.line)) << c.name << "\n" << r.log;
        }
        EXPECT_FALSE(contains(r.log, "File transfer done")) << c.name;
    }
}

// Hand-made answers to the Send-Init, fed straight to the receiver.
TEST(KermitSender, MalformedPacketsAreRefusedByTheReceiver) {
    // A well-formed answer with thirteen fields. Its last two, ')' and 'M', stand for 9 and 45,
    // which makes an extended length of 9 * 95 + 45 = 900. Two rows below damage its end: one
    // replaces the closing return, the other puts '!', a check of 1, in place of the right one.
    const std::string init_ack_13 = KermitReceiver::packet(0, 'Y', "~% @-#N1 \" )M");
    struct Case {
        const char* name;
        std::string answer;
        // Null where the answer must be refused but no particular log line is expected.
        const char* line;
    };
    const Case cases[] = {
        {"length below 3", bytes({0x01, KermitReceiver::tochar(2)}), "Invalid packet length: 2 < 3"},
        {"length above maximum", bytes({0x01, 0x7F}), "Invalid packet length: 95 > 94"},
        {"no end", init_ack_13.substr(0, init_ack_13.size() - 1) + "X", "Invalid end of packet"},
        {"unsupported type", KermitReceiver::packet(0, 'E', "oops"), "Unsupported packet type: 'E' (45h)"},
        {"wrong sequence", KermitReceiver::packet(5, 'Y', ""), "Broken sequencing"},
        {"short ack", KermitReceiver::packet(0, 'Y', "~% @-"), "Invalid ACK packet size: 5"},
        {"bad check", init_ack_13.substr(0, init_ack_13.size() - 2) + "!\r", "Invalid checksum: 1 != "},
        {"return inside data", KermitReceiver::packet(0, 'Y', "ab\rcd"), nullptr},
    };
    for(const Case& c : cases) {
        auto r = on_device([&c] {
            Link link({1, 2, 3});
            ASSERT_TRUE(kermit_start(link.kermit, 2));
            std::string noise = "\r\nnoise before the mark\r\n";
            // Bytes in front of the mark are skipped without an error, so the refusal that follows
            // comes from the answer alone.
            EXPECT_TRUE(kermit_feed_serial_data(link.kermit, reinterpret_cast<const uint8_t*>(noise.data()), noise.size()));
            EXPECT_FALSE(kermit_feed_serial_data(
                link.kermit, reinterpret_cast<const uint8_t*>(c.answer.data()), c.answer.size()));
            // A receiver in its error state refuses everything until a reset.
            uint8_t mark = 0x01;
            // The reset is tried only for answers that leave the receiver in its error state.
            if(link.kermit->rx.state == KERMIT_PACKET_STATE_ERROR) {
                EXPECT_FALSE(kermit_feed_serial_data(link.kermit, &mark, 1));
                kermit_reset_state(link.kermit);
                EXPECT_EQ(link.kermit->rx.state, KERMIT_PACKET_STATE_WAIT_MARK);
                EXPECT_EQ(link.kermit->rx.contents, nullptr);
                // A start is possible again because the reset also ends the active transfer;
                // starting an active one crashes.
                EXPECT_TRUE(kermit_start(link.kermit, 2));
            }
        });
        EXPECT_EQ(r.stop, sim::Stop::Idle) << c.name << ": " << r.crash_message;
        if(c.line) {
            EXPECT_TRUE(contains(r.log, c.line)) << c.name << "\n" << r.log;
        }
    }
}

TEST(KermitSender, ShortAckStillSendsTheFileNameAndAShortSendFails) {
    auto r = on_device([] {
        Link link({1, 2, 3});
        ASSERT_TRUE(kermit_start(link.kermit, 2));
        std::string ack = KermitReceiver::packet(0, 'Y', "~% @-");
        // Five fields are too few, so the feed reports failure, yet the file-name packet has
        // already gone out with sequence 1.
        EXPECT_FALSE(kermit_feed_serial_data(link.kermit, reinterpret_cast<const uint8_t*>(ack.data()), ack.size()));
        EXPECT_TRUE(contains(link.io.sent, KermitReceiver::packet(1, 'F', "FIRMWA.RPS")));
        // The short answer carries no extended length, so the sender's own limit of 94 * 95 + 94 =
        // 9024 stays in place.
        EXPECT_EQ(link.kermit->max_ext_packet_length, 9024u);

        Link cut({1, 2, 3});
        // The 19 bytes of the Send-Init do not fit in 10, so the send comes back short and the
        // start has to report it.
        cut.io.send_limit = 10;
        EXPECT_FALSE(kermit_start(cut.kermit, 2));
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
}

// A Send-Init answer with more than the thirteen fields read here, as real receivers send.
TEST(KermitSender, LongerSendInitAnswerIsAccepted) {
    auto r = on_device([] {
        Link link(pattern(3000, 3));
        ASSERT_TRUE(kermit_start(link.kermit, 2));
        std::string ack = KermitReceiver::packet(0, 'Y', "~' @-#Y1~*!J*0+++N\"U1A");
        ASSERT_TRUE(kermit_feed_serial_data(link.kermit, reinterpret_cast<const uint8_t*>(ack.data()), ack.size()));
        // Fields twelve and thirteen are 'J' and '*', or 42 and 10: 42 * 95 + 10 = 4000. The
        // fields after them do not disturb the result.
        EXPECT_EQ(link.kermit->max_ext_packet_length, 4000u);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "Established max len: 94, max ext len: 4000"));
}

// A peer that announces no room for even one quoted byte cannot stop the device.
TEST(KermitSender, TooSmallExtendedLengthFailsInsteadOfCrashing) {
    auto r = on_device([] {
        Link link(pattern(30, 3));
        ASSERT_TRUE(kermit_start(link.kermit, 2));
        // The last two fields are a blank and '!', or 0 and 1, which gives an extended length of
        // 1. A quoted byte needs two, so no file data could be sent.
        std::string ack = KermitReceiver::packet(0, 'Y', "~% @-#N1 \"  !");
        EXPECT_FALSE(kermit_feed_serial_data(link.kermit, reinterpret_cast<const uint8_t*>(ack.data()), ack.size()));
        std::string next = KermitReceiver::packet(1, 'Y', "");
        // The sender still takes the next acknowledgement in sequence after the refusal.
        EXPECT_TRUE(kermit_feed_serial_data(link.kermit, reinterpret_cast<const uint8_t*>(next.data()), next.size()));
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "Invalid max ext len: 1"));
}

// A normal packet length too short for the file-name packet is refused the same way.
TEST(KermitSender, TooSmallNormalLengthFailsInsteadOfCrashing) {
    auto r = on_device([] {
        Link link(pattern(30, 3));
        ASSERT_TRUE(kermit_start(link.kermit, 2));
        // The first field, '&', is 38 - 32 = 6, less than the ten characters of the file name
        // alone.
        std::string ack = KermitReceiver::packet(0, 'Y', "&' @-#Y1~*!J*0+++N\"U1A");
        EXPECT_FALSE(kermit_feed_serial_data(link.kermit, reinterpret_cast<const uint8_t*>(ack.data()), ack.size()));
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "Invalid max len: 6"));
}

// A file that cannot be read fails the transfer: ending it early would install a cut image.
TEST(KermitSender, FileReadErrorFailsTheTransferInsteadOfEndingTheFile) {
    auto r = on_device([] {
        Link link(pattern(3000, 3));
        // Reads count from 0, so the third one fails, after two full reads of 450 bytes have
        // reached the peer.
        link.io.failing_read = 2;
        EXPECT_FALSE(link.transfer());
        EXPECT_NE(link.peer.outcome(), KermitReceiver::Outcome::Done);
        EXPECT_EQ(link.peer.file().size(), 2u * 450u);
    });
    EXPECT_EQ(r.stop, sim::Stop::Idle) << r.crash_message;
    EXPECT_TRUE(contains(r.log, "File read error"));
    // A read error must not look like the end of the file, or the peer would take the 900 bytes it
    // has for the whole file.
    EXPECT_FALSE(contains(r.log, "EOF packet"));
}

// These are breaches of the sender's preconditions, which stop the device instead of returning
// false as a bad answer from the peer does.
TEST(KermitSender, MisuseCrashes) {
    struct Case {
        const char* name;
        std::function<void()> misuse;
    };
    static const Case cases[] = {
        {"null io", [] { kermit_alloc(nullptr, nullptr); }},
        {"start twice",
         [] {
             Link link({});
             kermit_start(link.kermit, 2);
             // The first start left the transfer active, and it has to end or be reset before
             // another.
             kermit_start(link.kermit, 2);
         }},
        {"feed nothing",
         [] {
             Link link({});
             uint8_t b = 0;
             // The pointer is valid here, so it is the zero length that is refused.
             kermit_feed_serial_data(link.kermit, &b, 0);
         }},
        {"normal packet too long",
         [] {
             Link link({});
             // One byte more than 94, the largest length a normal packet can state.
             std::vector<uint8_t> data(95, 'a');
             kermit_create_packet(link.kermit, KERMIT_PACKET_TYPE_DATA, data.data(), data.size());
         }},
        {"extended packet too long",
         [] {
             Link link({});
             // Lowers the limit directly, without negotiation, so that 101 bytes are just one too
             // many.
             link.kermit->max_ext_packet_length = 100;
             std::vector<uint8_t> data(101, 'a');
             kermit_create_ext_packet(link.kermit, KERMIT_PACKET_TYPE_DATA, data.data(), data.size());
         }},
    };
    for(const Case& c : cases) {
        // Every case gets a freshly booted device, because a halt ends the one it happens on.
        auto r = on_device(c.misuse);
        EXPECT_TRUE(r.halted()) << c.name;
    }
}

}  // namespace
