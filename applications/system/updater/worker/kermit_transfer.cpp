// The transfer's steps: what each received packet makes the sender do next.

#include <stdlib.h>

#include "applications/system/updater/worker/kermit_i.h"
#include "lib/mavo/core/check.h"
#include "lib/mavo/core/log.h"

// Drives the transfer in lockstep: kermit_process_packet checks an answer, and an acknowledgement
// runs the handler for the current file_transfer_state, which sends the next packet. The answer to
// the Send-Init brings the file name, the next ones bring data until the reader reports the end,
// then come end of file and break. The state names what the coming acknowledgement will trigger,
// so a handler moves it on along with the packet it sends. A false result ends the exchange, as no
// step here sends a packet again.
#define KERMIT_QUOTE '#'

static const char kermit_file_name[] = "FIRMWA.RPS";

// Control characters (bits 5 and 6 clear, in both halves) and DEL are quoted, as is the quote.
static size_t kermit_encode(const uint8_t* in, size_t length, uint8_t* out) {
    // The output needs room for twice the input, since each byte may grow to two.
    size_t n = 0;
    for(size_t i = 0; i < length; i++) {
        uint8_t b = in[i];
        // 0x0D becomes "#M" and DEL becomes "#?". 0x8D is quoted too and keeps its high bit, as
        // '#' and 0xCD, while 0xFF passes unchanged.
        if((b & 0x60u) == 0 || b == 0x7Fu) {
            out[n++] = KERMIT_QUOTE;
            out[n++] = kermit_ctl(b);
        } else if(b == KERMIT_QUOTE) {
            out[n++] = KERMIT_QUOTE;
            out[n++] = KERMIT_QUOTE;
        } else {
            out[n++] = b;
        }
    }
    return n;
}

static kermit_packet_t* kermit_create_data_packet(kermit_t* kermit) {
    mavo_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
    // With a smaller limit the capacity would be zero, and a read of zero bytes would pass for the
    // end of the file.
    mavo_check(kermit->max_ext_packet_length >= 2);

    // Half the limit, because quoting can double the data: a limit of 1000 reads up to 500 bytes,
    // which encode to at most 1000.
    size_t capacity = kermit->max_ext_packet_length / 2;
    uint8_t* raw = (uint8_t*)malloc(capacity);
    size_t read = kermit->io.src_file_read(kermit->io_context, raw, capacity);
    kermit_packet_t* packet = NULL;
    // The packet stays NULL, which kermit_ack_file_data turns into a failure, so the peer never
    // sees a truncated file closed as if it were whole.
    if(read == KERMIT_SRC_READ_ERROR) {
        MAVO_LOG_E(KERMIT_TAG, "File read error");
    } else if(read == 0) {
        // An empty file gets here on the first read, so its end-of-file packet directly follows
        // the file name.
        MAVO_LOG_I(KERMIT_TAG, "EOF packet");
        packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_EOF, NULL, 0);
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
    } else {
        mavo_check(read <= capacity);
        uint8_t* encoded = (uint8_t*)malloc(2 * read);
        size_t length = kermit_encode(raw, read, encoded);
        packet = kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, encoded, length);
        free(encoded);
    }
    free(raw);
    return packet;
}

// Takes the peer's limits from its answer to the Send-Init. Fields after the ones read here
// (checkpointing, system type) are optional extras that real receivers send.
static bool kermit_take_peer_params(kermit_t* kermit) {
    const kermit_packet_t* ack = kermit->rx.contents;
    // The two long-length digits are the last fields of the struct, so a shorter answer would be
    // read past its end.
    if(ack->sz < sizeof(kermit_init_packet_t)) {
        MAVO_LOG_E(KERMIT_TAG, "Invalid ACK packet size: %ld", (long)ack->sz);
        return false;
    }
    // Every field is a single byte, so the struct has no padding and can be laid over the data at
    // any address.
    const kermit_init_packet_t* peer = (const kermit_init_packet_t*)ack->data;
    // The file-name packet comes next, and it must fit.
    uint32_t max_len = kermit_unchar(peer->maxl);
    if(max_len < sizeof(kermit_file_name) - 1) {
        MAVO_LOG_E(KERMIT_TAG, "Invalid max len: %ld", (long)max_len);
        return false;
    }
    // Two base-95 digits: values 11 and 1 give 11 * 95 + 1 = 1046.
    uint32_t max_ext = kermit_unchar(peer->maxlx1) * 95u + kermit_unchar(peer->maxlx2);
    if(max_ext < 2) {
        MAVO_LOG_E(KERMIT_TAG, "Invalid max ext len: %ld", (long)max_ext);
        return false;
    }
    // Stored only once both limits have passed, so a refused answer leaves the previous ones in
    // place.
    kermit->max_packet_length = max_len;
    kermit->max_ext_packet_length = max_ext;
    MAVO_LOG_I(
        KERMIT_TAG, "Established max len: %ld, max ext len: %ld", (long)kermit->max_packet_length,
        (long)kermit->max_ext_packet_length);
    return true;
}

static bool kermit_ack_sync_params(kermit_t* kermit) {
    // Skips SEND_FILE_NAME: the name goes out right here, so the next acknowledgement already asks
    // for data.
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
    bool params_ok = kermit_take_peer_params(kermit);
    // Must follow the parameter step, because kermit_create_packet checks the name against the
    // limit just taken. The length leaves out the terminating NUL, so 10 characters are sent.
    bool sent = kermit_send_packet(
        kermit, kermit_create_packet(
                    kermit, KERMIT_PACKET_TYPE_FILE, (const uint8_t*)kermit_file_name, sizeof(kermit_file_name) - 1));
    return params_ok && sent;
}

static bool kermit_ack_file_data(kermit_t* kermit) {
    kermit_packet_t* packet = kermit_create_data_packet(kermit);
    // A NULL packet must not reach kermit_send_packet, which reads it at once.
    return packet && kermit_send_packet(kermit, packet);
}

static bool kermit_ack_file_eof(kermit_t* kermit) {
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
    return kermit_send_packet(kermit, kermit_create_packet(kermit, KERMIT_PACKET_TYPE_BREAK, NULL, 0));
}

static bool kermit_ack_break(kermit_t* kermit) {
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
    MAVO_LOG_I(KERMIT_TAG, "File transfer done");
    // Nothing is sent here; true means that the transfer has finished.
    return true;
}

typedef bool (*KermitAckHandler)(kermit_t* kermit);

// Indexed by kermit_file_transfer_state_t, in enum order. NULL marks a state in which an
// acknowledgement is an error.
static const KermitAckHandler kermit_ack_handlers[] = {
    NULL, // KERMIT_FILE_TRANSFER_STATE_IDLE
    kermit_ack_sync_params, // KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS
    NULL, // KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME
    kermit_ack_file_data, // KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA
    kermit_ack_file_eof, // KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF
    kermit_ack_break, // KERMIT_FILE_TRANSFER_STATE_SEND_BREAK
    NULL, // KERMIT_FILE_TRANSFER_STATE_DONE
};
static_assert(sizeof(kermit_ack_handlers) / sizeof(kermit_ack_handlers[0]) == KERMIT_FILE_TRANSFER_STATE_DONE + 1);

static bool kermit_process_ack(kermit_t* kermit) {
    KermitAckHandler handler = kermit_ack_handlers[kermit->file_transfer_state];
    if(!handler) {
        MAVO_LOG_E(KERMIT_TAG, "Invalid state for ACK packet: %d", kermit->file_transfer_state);
        return false;
    }
    return handler(kermit);
}

// The block check the packet held in `rx` should carry, over LEN, SEQ, TYPE and DATA.
static uint8_t kermit_rx_expected_check(const kermit_rx_t* rx) {
    const kermit_packet_t* contents = rx->contents;
    // The fields were decoded on arrival, so they are encoded again as they stood on the wire.
    // rx->len has been counted down to zero by now, hence the length comes from the contents. An
    // empty 'Y' with sequence 0 sums 35 + 32 + 89 = 156 and should carry 30.
    uint8_t header_sum = (uint8_t)(kermit_tochar(contents->sz + 3) + kermit_tochar(rx->seq) + rx->type);
    uint8_t data_sum = 0;
    for(size_t i = 0; i < contents->sz; i++) data_sum = (uint8_t)(data_sum + contents->data[i]);
    uint8_t sum = (uint8_t)(header_sum + data_sum);
    // The sum is already reduced to one byte, so running the check over that byte just folds it;
    // the decoding matches the form of rx->checksum.
    return kermit_unchar(kermit_checksum(&sum, 1));
}

bool kermit_process_packet(kermit_t* kermit) {
    kermit_rx_t* rx = &kermit->rx;
    // Comes first, since a damaged packet's sequence and type mean nothing.
    uint8_t expected = kermit_rx_expected_check(rx);
    if(rx->checksum != expected) {
        MAVO_LOG_E(KERMIT_TAG, "Invalid checksum: %u != %u", rx->checksum, expected);
        return false;
    }
    // The counter is one ahead of the last packet sent, so its answer must carry the number before
    // it: with the counter at 0, that is 63. A repeated answer to an earlier packet fails here.
    if((rx->seq + 1u) % 64u != kermit->seq_counter) {
        MAVO_LOG_E(KERMIT_TAG, "Broken sequencing");
        return false;
    }
    switch(rx->type) {
    // kermit_send_packet has already freed the refused packet, so there is nothing left to send
    // again.
    case KERMIT_PACKET_TYPE_NAK:
        MAVO_LOG_E(KERMIT_TAG, "NAK received");
        return false;
    case KERMIT_PACKET_TYPE_ACK:
        return kermit_process_ack(kermit);
    default:
        MAVO_LOG_E(KERMIT_TAG, "Unsupported packet type: '%c' (%02xh)", rx->type, rx->type);
        return false;
    }
}
