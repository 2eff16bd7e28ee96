#pragma once

// The sending side of the Kermit file-transfer protocol, enough to push one file into a peer
// that receives: Send-Init, file name, long data packets with control quoting, end of file,
// break. Stop-and-wait: every acknowledgement received triggers the next packet. There are no
// timers and no retransmissions; the caller supplies the byte output and the file reader, feeds
// what it receives, and watches for stalls.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KERMIT_MARK 0x01
#define KERMIT_END 0x0D
#define KERMIT_MAX_PACKET_LENGTH 94u
#define KERMIT_MAX_EXT_PACKET_LENGTH (95u * 95u - 1u)
#define KERMIT_SRC_READ_ERROR SIZE_MAX

typedef enum {
    KERMIT_PACKET_TYPE_INIT = 'S',
    KERMIT_PACKET_TYPE_FILE = 'F',
    KERMIT_PACKET_TYPE_DATA = 'D',
    KERMIT_PACKET_TYPE_EOF = 'Z',
    KERMIT_PACKET_TYPE_BREAK = 'B',
    KERMIT_PACKET_TYPE_ACK = 'Y',
    KERMIT_PACKET_TYPE_NAK = 'N',
} kermit_packet_type_t;

typedef enum {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

typedef enum {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

// Data of a Send-Init packet and of the peer's acknowledgement, in wire order.
typedef struct {
    uint8_t maxl;
    uint8_t timo;
    uint8_t npad;
    uint8_t padc;
    uint8_t eol;
    uint8_t qctl;
    uint8_t ebq;
    uint8_t bct;
    uint8_t rpt;
    uint8_t capas;
    uint8_t wslots;
    uint8_t maxlx1;
    uint8_t maxlx2;
} kermit_init_packet_t;

// A whole packet as sent, or the data of a packet being received.
typedef struct {
    uint8_t* data;
    size_t sz;
} kermit_packet_t;

typedef struct {
    // Bytes read into `buffer`; 0 at end of file, KERMIT_SRC_READ_ERROR when the file cannot be
    // read (the transfer then fails rather than end the file early).
    size_t (*src_file_read)(void* context, uint8_t* buffer, size_t length);
    // Bytes sent; fewer than `length` is a transmit failure.
    size_t (*comms_send)(void* context, const uint8_t* buffer, size_t length);
} kermit_io_t;

typedef struct {
    kermit_packet_t* contents;
    uint8_t type;
    kermit_packet_state_t state;
    uint8_t seq;
    size_t len;
    uint8_t checksum;
} kermit_rx_t;

typedef struct {
    uint32_t max_packet_length;
    uint32_t max_ext_packet_length;
    uint8_t seq_counter;
    kermit_io_t io;
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
} kermit_t;

kermit_t* kermit_alloc(const kermit_io_t* io, void* context);
void kermit_free(kermit_t* kermit);
void kermit_reset_state(kermit_t* kermit);

// Sends the Send-Init; true if the whole packet went out.
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);
// Feeds received bytes one by one; false at the first one that fails the transfer.
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length);
bool kermit_feed_byte(kermit_t* kermit, uint8_t byte);
bool kermit_is_active(const kermit_t* kermit);

// Packet builders: each takes `seq_counter` as its sequence number and advances it.
kermit_packet_t* kermit_create_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t length);
kermit_packet_t* kermit_create_ext_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t length);
void kermit_packet_free(kermit_packet_t* packet);
// The one-character block check over `length` bytes, as it appears on the wire.
uint8_t kermit_checksum(const uint8_t* data, size_t length);

#ifdef __cplusplus
}
#endif
