#pragma once

// What the sender's files share: the protocol's character encodings and the step that handles
// a complete received packet.

#include "applications/system/updater/worker/kermit.h"

#define KERMIT_TAG "Kermit"

static inline uint8_t kermit_tochar(uint32_t value) {
    return (uint8_t)(value + 32u);
}

static inline uint8_t kermit_unchar(uint8_t character) {
    return (uint8_t)(character - 32u);
}

static inline uint8_t kermit_ctl(uint8_t character) {
    return character ^ 64u;
}

// Acts on the packet held in `kermit->rx`; true if the reply went out in full or the transfer
// just finished.
bool kermit_process_packet(kermit_t* kermit);

// Builds, sends and frees one packet; true if it went out whole.
bool kermit_send_packet(kermit_t* kermit, kermit_packet_t* packet);

// Frees a half-received packet and waits for the next mark.
void kermit_rx_reset(kermit_rx_t* rx);
