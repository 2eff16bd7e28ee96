// Packet builders and the one-character block check.

#include <stdlib.h>
#include <string.h>

#include "applications/system/updater/worker/kermit_i.h"
#include "lib/mavo/core/check.h"

// Builds framed Kermit packets on the heap and sends them. Both builders fill in the header, take
// the next sequence number and close with the block check computed here; kermit_send_packet then
// consumes the finished packet.
uint8_t kermit_checksum(const uint8_t* data, size_t length) {
    uint8_t sum = 0;
    for(size_t i = 0; i < length; i++) sum = (uint8_t)(sum + data[i]);
    // Folds the top two bits of the sum into the low six. An empty 'Z' packet with sequence 5 sums
    // 35 + 37 + 90 = 162; adding 2 gives 164, the low six bits are 36, and 'D' goes out.
    return kermit_tochar((sum + ((sum & 0xC0u) >> 6)) & 0x3Fu);
}

static uint8_t kermit_next_seq(kermit_t* kermit) {
    uint8_t seq = kermit->seq_counter;
    // Wraps from 63 to 0. kermit_process_packet compares answers with this counter, so a packet
    // that is built must also be sent.
    kermit->seq_counter = (uint8_t)((seq + 1u) % 64u);
    return seq;
}

static kermit_packet_t* kermit_packet_alloc(size_t size) {
    kermit_packet_t* packet = (kermit_packet_t*)malloc(sizeof(kermit_packet_t));
    packet->data = (uint8_t*)malloc(size);
    packet->sz = size;
    return packet;
}

kermit_packet_t* kermit_create_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t length) {
    mavo_check(kermit);
    mavo_check(length <= kermit->max_packet_length);
    mavo_check(data || length == 0);

    kermit_packet_t* packet = kermit_packet_alloc(length + 6);
    uint8_t* p = packet->data;
    p[0] = KERMIT_MARK;
    // LEN counts SEQ, TYPE, data and the check: 10 data bytes give 13, sent as '-'.
    p[1] = kermit_tochar(length + 3);
    p[2] = kermit_tochar(kermit_next_seq(kermit));
    p[3] = (uint8_t)type;
    if(length) memcpy(&p[4], data, length);
    p[4 + length] = kermit_checksum(&p[1], 3 + length);
    p[5 + length] = KERMIT_END;
    return packet;
}

kermit_packet_t* kermit_create_ext_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t length) {
    mavo_check(kermit);
    mavo_check(length <= kermit->max_ext_packet_length);
    mavo_check(data || length == 0);

    kermit_packet_t* packet = kermit_packet_alloc(length + 9);
    uint8_t* p = packet->data;
    p[0] = KERMIT_MARK;
    p[1] = kermit_tochar(0);
    p[2] = kermit_tochar(kermit_next_seq(kermit));
    p[3] = (uint8_t)type;
    // The zero in LEN marks the long form, so the length of data plus check follows as two base-95
    // digits: 200 bytes give 201 = 2 * 95 + 11. These digits get a header check of their own,
    // which the final check covers too.
    p[4] = kermit_tochar((length + 1) / 95);
    p[5] = kermit_tochar((length + 1) % 95);
    p[6] = kermit_checksum(&p[1], 5);
    if(length) memcpy(&p[7], data, length);
    p[7 + length] = kermit_checksum(&p[1], 6 + length);
    p[8 + length] = KERMIT_END;
    return packet;
}

void kermit_packet_free(kermit_packet_t* packet) {
    mavo_check(packet);
    free(packet->data);
    free(packet);
}

// Takes ownership: the packet is freed even when the send falls short, so the caller must not
// touch it afterwards.
bool kermit_send_packet(kermit_t* kermit, kermit_packet_t* packet) {
    size_t sent = kermit->io.comms_send(kermit->io_context, packet->data, packet->sz);
    bool complete = sent == packet->sz;
    kermit_packet_free(packet);
    return complete;
}
