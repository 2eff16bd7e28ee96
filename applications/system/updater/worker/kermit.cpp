// The sender's record: allocation, reset and the start of a transfer.

#include <stdlib.h>

#include "applications/system/updater/worker/kermit_i.h"
#include "lib/mavo/core/check.h"

// Prepares a Kermit transfer and sends its opening packet. A record moves from idle to parameter
// exchange in kermit_start, and kermit_reset_state makes it idle again.
#define KERMIT_OWN_CAPAS_LONG_PACKETS 2u

kermit_t* kermit_alloc(const kermit_io_t* io, void* context) {
    mavo_check(io);
    kermit_t* kermit = (kermit_t*)malloc(sizeof(kermit_t));
    // The callbacks are copied, but the context is kept as a pointer and must outlive the record.
    kermit->io = *io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(kermit_t* kermit) {
    mavo_check(kermit);
    kermit_reset_state(kermit);
    free(kermit);
}

void kermit_reset_state(kermit_t* kermit) {
    mavo_check(kermit);
    kermit->seq_counter = 0;
    kermit->max_packet_length = KERMIT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_MAX_EXT_PACKET_LENGTH;
    kermit_rx_reset(&kermit->rx);
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
}

bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    mavo_check(kermit);
    // A second start without a reset in between stops here.
    mavo_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_IDLE);

    const kermit_init_packet_t init = {
        .maxl = kermit_tochar(kermit->max_packet_length),
        .timo = kermit_tochar(timeout_seconds),
        .npad = kermit_tochar(0),
        .padc = kermit_ctl(0),
        .eol = kermit_tochar(KERMIT_END),
        .qctl = '#',
        .ebq = 'N',
        .bct = '1',
        .rpt = ' ',
        .capas = kermit_tochar(KERMIT_OWN_CAPAS_LONG_PACKETS),
        .wslots = kermit_tochar(0),
        .maxlx1 = kermit_tochar(kermit->max_ext_packet_length / 95),
        .maxlx2 = kermit_tochar(kermit->max_ext_packet_length % 95),
    };
    // The structure is sent as raw bytes, so padding would corrupt the packet. The extended length
    // travels as two base-95 digits: 1000 becomes 10 and 50.
    static_assert(sizeof(init) == 13);

    // Set before sending, and kept if sending fails, so a retry needs a reset first.
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    return kermit_send_packet(
        kermit, kermit_create_packet(kermit, KERMIT_PACKET_TYPE_INIT, (const uint8_t*)&init, sizeof(init)));
}

bool kermit_is_active(const kermit_t* kermit) {
    mavo_check(kermit);
    // An idle record that was never started also counts as active.
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}
