// The byte receiver: collects the peer's answers one byte at a time and hands every complete
// packet to the transfer.

#include <stdlib.h>

#include "applications/system/updater/worker/kermit_i.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"

// Runs a state machine over the received bytes: rx.state picks a handler, which consumes one byte
// and chooses the next state. The header fields and data gather in kermit->rx, and the end byte
// hands them to kermit_process_packet, which may send the next packet before the feeding call
// returns. A framing error parks the machine in the error state, and kermit_rx_reset brings it
// back.
typedef bool (*KermitRxHandler)(kermit_t* kermit, uint8_t byte);

// Leaves any half-received contents allocated; kermit_rx_reset frees them.
static bool kermit_rx_fail(kermit_rx_t* rx) {
    rx->state = KERMIT_PACKET_STATE_ERROR;
    return false;
}

static bool kermit_rx_error(kermit_t* kermit, uint8_t byte) {
    (void)byte;
    MAVO_LOG_E(KERMIT_TAG, "Error state");
    MAVO_LOG_E(KERMIT_TAG, "Invalid state: %d", kermit->rx.state);
    return false;
}

static bool kermit_rx_mark(kermit_t* kermit, uint8_t byte) {
    // Anything before a mark is skipped without failing, so text or noise between packets does no
    // harm.
    if(byte == KERMIT_MARK) kermit->rx.state = KERMIT_PACKET_STATE_WAIT_LEN;
    return true;
}

static bool kermit_rx_len(kermit_t* kermit, uint8_t byte) {
    kermit_rx_t* rx = &kermit->rx;
    // A byte below the space character wraps to 224 or more, far above a limit such as 94.
    unsigned length = kermit_unchar(byte);
    if(length > kermit->max_packet_length) {
        MAVO_LOG_E(KERMIT_TAG, "Invalid packet length: %u > %lu", length, (unsigned long)kermit->max_packet_length);
        return kermit_rx_fail(rx);
    }
    // kermit_rx_end releases a packet before it waits for another mark, so contents still held
    // here mean that this order was broken, and replacing the pointer would leak them.
    if(rx->contents) {
        MAVO_LOG_E(KERMIT_TAG, "Packet already allocated but not processed");
        return kermit_rx_fail(rx);
    }
    if(length < 3) {
        MAVO_LOG_E(KERMIT_TAG, "Invalid packet length: %u < 3", length);
        return kermit_rx_fail(rx);
    }
    // LEN also counts SEQ, TYPE and the check. '#' decodes to 3, an empty packet; '0' decodes to
    // 16, which leaves 13 data bytes.
    rx->len = length - 3;
    rx->contents = (kermit_packet_t*)malloc(sizeof(kermit_packet_t));
    if(rx->len) rx->contents->data = (uint8_t*)malloc(rx->len);
    rx->state = KERMIT_PACKET_STATE_WAIT_SEQ;
    return true;
}

static bool kermit_rx_seq(kermit_t* kermit, uint8_t byte) {
    kermit->rx.seq = kermit_unchar(byte);
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_TYPE;
    return true;
}

static bool kermit_rx_type(kermit_t* kermit, uint8_t byte) {
    kermit->rx.type = byte;
    // An empty packet must bypass the contents state, whose countdown would wrap below zero.
    kermit->rx.state = kermit->rx.len ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
    return true;
}

static bool kermit_rx_contents(kermit_t* kermit, uint8_t byte) {
    kermit_rx_t* rx = &kermit->rx;
    // An end byte with more than one data byte still due means the packet was cut short. As the
    // last data byte it is stored, and the block check decides.
    if(byte == KERMIT_END && rx->len > 1) return kermit_rx_fail(rx);
    rx->contents->data[rx->contents->sz++] = byte;
    if(--rx->len == 0) rx->state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
    return true;
}

static bool kermit_rx_checksum(kermit_t* kermit, uint8_t byte) {
    kermit->rx.checksum = kermit_unchar(byte);
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_END;
    return true;
}

static void kermit_rx_release(kermit_rx_t* rx) {
    if(!rx->contents) return;
    free(rx->contents->data);
    free(rx->contents);
    // Clearing the pointer makes a second release harmless and lets kermit_rx_len accept the next
    // packet.
    rx->contents = NULL;
}

static bool kermit_rx_end(kermit_t* kermit, uint8_t byte) {
    kermit_rx_t* rx = &kermit->rx;
    if(byte != KERMIT_END) {
        MAVO_LOG_E(KERMIT_TAG, "Invalid end of packet");
        return kermit_rx_fail(rx);
    }
    // The transfer step reads rx->contents, so the release has to come after it. The receiver goes
    // back to waiting for a mark even if the step failed; that failure is reported through the
    // result alone.
    bool result = kermit_process_packet(kermit);
    kermit_rx_release(rx);
    rx->state = KERMIT_PACKET_STATE_WAIT_MARK;
    return result;
}

// Indexed directly by kermit_packet_state_t, so the order must follow the enum; the assertion
// below catches a wrong count but not swapped entries.
static const KermitRxHandler kermit_rx_handlers[] = {
    kermit_rx_error, // KERMIT_PACKET_STATE_ERROR
    kermit_rx_mark, // KERMIT_PACKET_STATE_WAIT_MARK
    kermit_rx_len, // KERMIT_PACKET_STATE_WAIT_LEN
    kermit_rx_seq, // KERMIT_PACKET_STATE_WAIT_SEQ
    kermit_rx_type, // KERMIT_PACKET_STATE_WAIT_TYPE
    kermit_rx_contents, // KERMIT_PACKET_STATE_WAIT_CONTENTS
    kermit_rx_checksum, // KERMIT_PACKET_STATE_WAIT_CHECKSUM
    kermit_rx_end, // KERMIT_PACKET_STATE_WAIT_END
};
static_assert(sizeof(kermit_rx_handlers) / sizeof(kermit_rx_handlers[0]) == KERMIT_PACKET_STATE_WAIT_END + 1);

bool kermit_feed_byte(kermit_t* kermit, uint8_t byte) {
    mavo_check(kermit);
    mavo_check((size_t)kermit->rx.state < sizeof(kermit_rx_handlers) / sizeof(kermit_rx_handlers[0]));
    return kermit_rx_handlers[kermit->rx.state](kermit, byte);
}

bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length) {
    mavo_check(kermit);
    mavo_check(data && length);
    for(size_t i = 0; i < length; i++) {
        // Bytes after the failing one are not looked at, nor are they reported to the caller.
        if(!kermit_feed_byte(kermit, data[i])) return false;
    }
    return true;
}

void kermit_rx_reset(kermit_rx_t* rx) {
    // Has to come before the struct is cleared, or the pointer to the contents would be lost.
    kermit_rx_release(rx);
    *rx = kermit_rx_t{};
    // Zero is the error state, so a cleared struct alone would refuse every byte.
    rx->state = KERMIT_PACKET_STATE_WAIT_MARK;
}
